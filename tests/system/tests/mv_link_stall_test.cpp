// A layout applied on wallmaster's hub while the link daemon stalls, as it
// does on a loaded controller: the daemon is stopped while the head's
// layout is being written, for longer than the head controller's wait for a
// reply and its retry, and then goes on. What the head then shows is either
// the new layout in full, reported on the bus, or the layout it showed,
// drawn again, with the hub told so and the bus told nothing; never a
// layout written in part and reported.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/headshot/StoreSource.h"
#include "tests/system/tests/HeadControllerRoad.h"

namespace linkstalltest {

using headcontrollertest::HeadControllerRoad;
using headcontrollertest::kLayoutDeadline;
using zorvix::cardtest::HubLineClient;

// Heads 0 and 18 (slot4.head1, slot1.head1): the first head of FPGA 0 of
// lanes 1 and 4.
struct Head {
  int number;
  const char* id;
  int lane() const { return number / 6 + 1; }
};
constexpr Head kHead0{0, "slot4.head1"};
constexpr Head kHead18{18, "slot1.head1"};
constexpr int kBackgroundBlock = 83;  // of an even head: PiP map address, background address
constexpr int kOutputBlock = 80;

// The heads' words as the simulated boards hold them.
class Boards {
 public:
  explicit Boards(const zorvix::testkit::ScratchRoot& root) : root_(root.dir()) {
    std::string error;
    if (!store_.open(root.path(zorvix::sim::kBoardStorePath), &error)) throw std::runtime_error(error);
    if (!ddr_.open(root_, &error)) throw std::runtime_error(error);
  }
  uint32_t output(const Head& h) const { return store_.read({uint32_t(h.lane()), 0, kOutputBlock, 0}); }
  // The background stream: from the address the head's descriptor gives up
  // to the PiP map placed after it; empty while it has none.
  std::vector<uint32_t> background(const Head& h) const {
    const uint32_t pipMap = store_.read({uint32_t(h.lane()), 0, kBackgroundBlock, 0});
    const uint32_t start = store_.read({uint32_t(h.lane()), 0, kBackgroundBlock, 1});
    if (pipMap <= start || pipMap - start > (1u << 22)) return {};
    return ddr_.ddr(h.lane(), 0, start, pipMap - start);
  }

 private:
  std::string root_;
  zorvix::sim::BoardStore store_;
  zorvix::sim::headshot::StoreSource ddr_;
};

// The head controller's layout change of head `id` naming `layout`.
bool layoutReport(TolkInternalMessage& m, const std::string& id, const std::string& layout) {
  if (m.header.verb != VERB_NOT || m.header.src != 6) return false;
  const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
  const cJSON* head = cJSON_GetObjectItem(change, "id");
  const cJSON* name = cJSON_GetObjectItem(change, "layout");
  return cJSON_IsString(head) && head->valuestring == id && cJSON_IsString(name) && name->valuestring == layout;
}

// A process stopped for a while, and let go on however the test leaves.
class Stall {
 public:
  explicit Stall(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Stall() { ::kill(pid_, SIGCONT); }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

 private:
  pid_t pid_;
};

TEST(LinkStall, ALayoutWrittenWhileTheLinkStallsIsShownWholeOrTheShownOneIsKept) {
  HeadControllerRoad road({}, 0);  // wallmaster's and tilecaster's own wait
  HubLineClient hub(road.hubPort());
  ASSERT_TRUE(road.waitForShown(kHead0.id, "_NoLayoutSelected_")) << road.outputs();
  ASSERT_TRUE(road.waitForShown(kHead18.id, "_NoLayoutSelected_")) << road.outputs();
  std::string seen;
  Boards boards(road.chain().root());
  const std::vector<uint32_t> kept = boards.background(kHead18);
  ASSERT_FALSE(kept.empty()) << road.outputs();
  const uint32_t keptOutput = boards.output(kHead18);
  ASSERT_NE(keptOutput, 0u);

  // News written on head 0 over a quiet link: its background stream has the
  // same place and words as on any first head of an FPGA.
  ASSERT_TRUE(hub.send("head0.layout=news.lay\nhead0.apply=1\n"));
  ASSERT_TRUE(road.watcher().waitFor([](TolkInternalMessage& m) { return layoutReport(m, kHead0.id, "news.lay"); },
                                     kLayoutDeadline))
      << road.outputs();
  const std::vector<uint32_t> news = boards.background(kHead0);
  ASSERT_FALSE(news.empty());
  ASSERT_NE(news, kept);

  // News on head 18, built, then applied; the link daemon stops as soon as
  // the head's output goes off (its layout is being written) and goes on
  // once the head controller has given up a transfer, its wait for the
  // reply and its retries spent.
  ASSERT_TRUE(hub.send("head18.layout=news.lay\n"));
  bool found = false;
  seen = headcontrollertest::readInOrder(hub, {"head18.wip=1", "head18.wip=0"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
  ASSERT_TRUE(hub.send("head18.apply=1\n"));
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return boards.output(kHead18) == 0; }, kLayoutDeadline))
      << "the head's layout is not being written\n" << road.outputs();
  // tilecaster prints through wallmaster's output.
  const std::string kGivenUp = "TIMEOUT, retries remaining: 0,";
  const std::string before = road.wallmaster().output();
  size_t givenUpBefore = 0;
  for (size_t at = before.find(kGivenUp); at != std::string::npos; at = before.find(kGivenUp, at + kGivenUp.size()))
    ++givenUpBefore;
  {
    Stall stall(road.chain().link().pid());
    ASSERT_TRUE(road.wallmaster().waitForPrinted(kGivenUp, givenUpBefore + 1, kLayoutDeadline))
        << "the head controller gave up no transfer while the link daemon stalled\n" << road.outputs();
  }

  // Then the head settles on one of the two, the hub and the bus saying so.
  bool reported = false, keptNamed = false;
  std::vector<uint32_t> shown;
  const auto settled = [&] {
    while (auto m = road.watcher().next(std::chrono::milliseconds(10))) {
      reported = reported || layoutReport(*m, kHead18.id, "news.lay");
      seen += "bus: " + std::string(m->bodyText().substr(0, 120)) + "\n";
    }
    bool ok = true;
    while (ok) {
      const std::string line = hub.readLine(&ok, std::chrono::milliseconds(10));
      if (!ok) break;
      seen += line + "\n";
      keptNamed = keptNamed || line == "head18.activated_layout=_NoLayoutSelected_";
    }
    shown = boards.background(kHead18);
    if (boards.output(kHead18) == 0) return false;
    return (shown == news && reported) || (shown == kept && keptNamed);
  };
  ASSERT_TRUE(headcontrollertest::waitForPicture(settled, kLayoutDeadline))
      << "head 18's background stream is " << (shown == news ? "News's" : shown == kept ? "the one it showed" : "neither")
      << (reported ? ", News reported on the bus" : "") << (keptNamed ? ", the one kept named to the hub" : "")
      << "\n" << seen << road.outputs();

  // What the bus heard of head 18 up to now: an audio-monitor apply on head
  // 0 sent after it is a marker (the first value after wallmaster's start
  // is taken as applied; the second is the change).
  ASSERT_TRUE(hub.send("head0.am_set=0\nhead0.am_set=1\nhead0.apply=1\n"));
  ASSERT_TRUE(road.watcher().waitFor(
      [&](TolkInternalMessage& m) {
        reported = reported || layoutReport(m, kHead18.id, "news.lay");
        const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
        const cJSON* audio = cJSON_GetObjectItem(change, "audio_setting");
        return layoutReport(m, kHead0.id, "news.lay") && cJSON_IsNumber(audio) && audio->valueint == 1;
      },
      kLayoutDeadline))
      << road.outputs();
  // And what the hub holds as head 18's layout shown.
  ASSERT_TRUE(hub.send("head18.activated_layout\n"));
  const std::string expected = shown == news ? "news.lay" : "_NoLayoutSelected_";
  EXPECT_TRUE(hub.waitForLine("head18.activated_layout=" + expected, kLayoutDeadline)) << road.outputs();
  if (shown == news) {
    EXPECT_TRUE(reported);
  } else {
    EXPECT_FALSE(reported) << "a layout the head does not show was reported on the bus";
    EXPECT_EQ(boards.output(kHead18), keptOutput);
  }
}

}  // namespace linkstalltest
