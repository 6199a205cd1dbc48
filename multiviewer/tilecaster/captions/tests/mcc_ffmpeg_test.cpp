// Our MCC reader and CEA-608 decoder against ffmpeg's, which is an
// independent implementation of both: the same files, converted by each to
// the caption texts shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Mcc.h"
#include "multiviewer/tilecaster/captions/StandardCaptionDecoders.h"
#include "multiviewer/tilecaster/captions/testing/MccTestKit.h"
#include "platform/CommandRunner.h"
#include "platform/testing/InteropPeer.h"
#include "platform/testing/ScratchRoot.h"

namespace multiview::crosscheck {
namespace {

using namespace testkit;

const Pair kRcl{0x14, 0x20}, kEnm{0x14, 0x2E}, kEoc{0x14, 0x2F}, kEdm{0x14, 0x2C}, kCr{0x14, 0x2D}, kRu2{0x14, 0x25};
const Pair kRow14{0x14, 0x40}, kRow15{0x14, 0x60};

// Control codes go twice, as encoders send them; frames of padding give
// each caption time on screen.
void add(std::vector<Pair>& out, std::initializer_list<Pair> codes) {
  for (const Pair& p : codes) out.insert(out.end(), {p, p});
}
void add(std::vector<Pair>& out, const std::string& text) {
  for (const Pair& p : textPairs(text)) out.push_back(p);
}
void pause(std::vector<Pair>& out, int frames) { out.insert(out.end(), size_t(frames), kNoPair); }

std::vector<Pair> popOn() {
  std::vector<Pair> s;
  add(s, {kRcl, kEnm, kRow14});
  add(s, "HELLO WORLD");
  add(s, {kRow15});
  add(s, "Second line, 2 of 2.");
  add(s, {kEoc});
  pause(s, 60);
  add(s, {kRcl, kEnm, kRow15});
  add(s, "Next one ");
  s.insert(s.end(), {{0x11, 0x37}, {0x11, 0x37}, {0x2A, 0x20}, {'E', 0}, {0x12, 0x21}, {0x12, 0x21}});  // ♪á É
  add(s, {kEoc});
  pause(s, 60);
  add(s, {kEdm});
  pause(s, 30);
  return s;
}

std::vector<Pair> rollUp() {
  std::vector<Pair> s;
  for (const char* line : {"FIRST ROLL", "second roll", "THIRD, AND LAST"}) {
    add(s, {kRu2, kCr, kRow15});
    add(s, line);
    pause(s, 40);
  }
  add(s, {kEdm});
  pause(s, 30);
  return s;
}

// Field 2 text in every file: neither decoder may show it.
std::vector<Pair> field2() {
  std::vector<Pair> s;
  add(s, {{0x15, 0x20}, {0x15, 0x70}});
  add(s, "FIELD TWO");
  add(s, {{0x15, 0x2F}});
  return s;
}

// The texts of an SRT file's cues, styling tags dropped, lines joined by '\n'.
std::vector<std::string> srtTexts(const std::string& srt) {
  std::vector<std::string> cues;
  std::istringstream in(srt);
  std::string text;
  int lineInCue = 0;
  const auto close = [&] {
    if (!text.empty()) cues.push_back(text);
    text.clear();
    lineInCue = 0;
  };
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      close();
      continue;
    }
    if (++lineInCue <= 2) continue;  // number and times
    std::string plain;
    for (size_t i = 0; i < line.size(); ++i) {
      const char end = line[i] == '<' ? '>' : line[i] == '{' ? '}' : 0;
      if (end) {
        const size_t to = line.find(end, i);
        if (to != std::string::npos) {
          i = to;
          continue;
        }
      }
      plain += line[i];
    }
    text += (text.empty() ? "" : "\n") + plain;
  }
  close();
  return cues;
}

// Our side: the four display rows a caption box would show, and the text
// on it each time a caption leaves the screen (replaced, scrolled, cleared).
class Screen {
 public:
  void apply(const CaptionWindow& w) {
    if (w.event != WindowChangeEvent::UpdateBottomRow) leave();
    switch (w.event) {
      case WindowChangeEvent::UpdateAll:
        for (int i = 0; i < 4; ++i) {
          const int from = int(w.rows.size()) - 4 + i;
          rows_[i] = from >= 0 ? w.rows[size_t(from)].text : "";
        }
        break;
      case WindowChangeEvent::UpdateBottomRow: rows_[3] = w.rows.at(0).text; break;
      case WindowChangeEvent::RollUpCarriageReturn:
        for (int i = 4 - w.rollUpRows; i < 3; ++i) rows_[size_t(i)] = rows_[size_t(i) + 1];
        rows_[3].clear();
        break;
      case WindowChangeEvent::Clear:
        for (std::string& r : rows_) r.clear();
        break;
      default: break;
    }
  }
  std::vector<std::string> cues() {
    leave();
    return cues_;
  }

 private:
  void leave() {
    std::string text;
    for (const std::string& r : rows_)
      if (!r.empty()) text += (text.empty() ? "" : "\n") + r;
    if (!text.empty() && (cues_.empty() || cues_.back() != text)) cues_.push_back(text);
  }
  std::string rows_[4];
  std::vector<std::string> cues_;
};

std::vector<std::string> ourTexts(const std::string& path) {
  std::ostringstream errors;
  const MccFile file = readMccFile(path, errors);
  const std::string firstError = errors.str().substr(0, errors.str().find('\n'));
  EXPECT_EQ(firstError, "");
  auto consumer = std::make_shared<CaptionConsumer>(0, nullptr);
  installStandardDecoders(*consumer);
  // The extended characters replace the standard ones sent before them.
  consumer->setExtendedBackspace(true);
  Screen screen;
  CaptionSubscription box = consumer->onCEA608([&](const std::vector<CaptionWindow>& ws) {
    for (const CaptionWindow& w : ws) screen.apply(w);
  });
  for (const MccEntry& e : file.entries)
    if (consumer->handleCDP(mccEntryToCdp(e).data)) consumer->flush();
  return screen.cues();
}

TEST(MccAgainstFfmpeg, PopOnAndRollUpInLfAndCrlfFiles) {
  // scripts/install-deps installs it.
  const std::string ffmpeg = zorvix::testkit::findOnPath("ffmpeg");
  REQUIRE_PEER_PRESENT(ffmpeg.empty() ? "ffmpeg is not on PATH (scripts/install-deps installs it)" : "");
  zorvix::testkit::ScratchRoot root;
  zorvix::SystemCommandRunner runner;
  struct Case {
    const char* name;
    std::vector<Pair> pairs;
    std::vector<std::string> shown;
  };
  for (const Case& c : {Case{"popon", popOn(), {"HELLO WORLD\nSecond line, 2 of 2.", "Next one ♪á É"}},
                        Case{"rollup", rollUp(),
                             {"FIRST ROLL", "FIRST ROLL\nsecond roll", "second roll\nTHIRD, AND LAST"}}}) {
    for (const char* lineEnd : {"\n", "\r\n"}) {
      const std::string name = std::string("/") + c.name + (lineEnd[1] ? "-crlf" : "-lf");
      root.write(name + ".mcc", mccFile(c.pairs, lineEnd, field2()));
      const zorvix::CommandResult r = runner.run(
          {ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", root.path(name + ".mcc"), root.path(name + ".srt")});
      ASSERT_EQ(r.exitStatus, 0) << name;
      const std::vector<std::string> theirs = srtTexts(root.read(name + ".srt"));
      EXPECT_EQ(theirs, c.shown) << name;  // the files say what they were made to
      EXPECT_EQ(ourTexts(root.path(name + ".mcc")), theirs) << name;
    }
  }
}

}  // namespace
}  // namespace multiview::crosscheck
