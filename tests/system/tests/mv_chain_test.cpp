// A multiviewer head's layout picked like a route, on the whole road: a take
// of a layout source onto a head destination goes from Switchboard through
// the tie-line stand-in to zorvixrouter as an "mv" to "sdi" pair, which asks
// the head controller (tilecastersim, with the layout fixtures) for the
// layout; its layout report comes back to zorvixrouter, which sets up the
// head's PiPs and sends the PiPs' route takes back to Switchboard.
//
// The frame has one I/O board, in slot 4 (lane 1): head M's FCL is M - 1,
// input n of the slot has the FCL number 18 - n - 1, and source n is that
// input.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "tests/system/tests/FrameChain.h"

namespace {

using bustest::RawClient;
using systemtest::FrameChain;
using systemtest::FrameChainOptions;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::waitUntil;

constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts/";
constexpr int kHead1Dest = 17;
constexpr int kHead2Dest = 18;
constexpr int kNewsSource = 17;  // layout 3
constexpr int kQuadSource = 18;  // layout 16
// slot4.head1-pip[n] is destination 18 + n (n = 1..5); slot4.head2-pip[5] is 24.
constexpr int pipDest(int pip) { return 18 + pip; }
constexpr int kHead2Pip5Dest = 24;
// The meter ports of PiP 1 of heads 1 and 2, and the audio of frame input 1.
constexpr int kHead1MeterDest = 25;
constexpr int kHead2MeterDest = 26;
constexpr int kLogicalSource = 19;  // layout 4: news with logical meters
constexpr int kAudioSource = 20;

int fclNumber(int input) { return 18 - input - 1; }

std::string dev(const std::string& port) { return std::string(systemtest::kFrameDevice) + "." + port; }

FrameChainOptions multiviewerRoom() {
  FrameChainOptions options;
  options.ioBoards = 1;
  auto& room = options.room;
  for (auto& source : room.sources) source.ports = {systemtest::framePort(48 + source.id - 1, "in")};
  const auto destination = [&room](int id, const std::string& name, const std::string& port) {
    zorvix::testkit::RouteRow row{id, name, {dev(port)}};
    row.tally = std::to_string(id);
    row.redirect = 0;
    room.destinations.push_back(row);
  };
  destination(kHead1Dest, "MV Head 1", "slot4.head[1].sdi.ch1");
  destination(kHead2Dest, "MV Head 2", "slot4.head[2].sdi.ch1");
  for (int pip = 1; pip <= 5; ++pip) {
    destination(pipDest(pip), "H1 PiP " + std::to_string(pip), "slot4.head1-pip[" + std::to_string(pip) + "].sdi.ch1");
  }
  destination(kHead2Pip5Dest, "H2 PiP 5", "slot4.head2-pip[5].sdi.ch1");
  destination(kHead1MeterDest, "H1 PiP 1 Meter", "slot4.head1-pip[1].meter.ch1");
  destination(kHead2MeterDest, "H2 PiP 1 Meter", "slot4.head2-pip[1].meter.ch1");
  room.sources.push_back({kNewsSource, "Layout News", {dev("slot0.layout:news[3].mv.ch1")}});
  room.sources.push_back({kQuadSource, "Layout Quad", {dev("slot0.layout:quad[16].mv.ch1")}});
  room.sources.push_back({kLogicalSource, "Layout Logical", {dev("slot0.layout:logical[4].mv.ch1")}});
  room.sources.push_back({kAudioSource, "In 1 Audio", {dev("slot4.in[1].audio.ch1")}});
  return options;
}

std::string fixture(const std::string& name) {
  const auto text = zorvix::readWholeFile(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/" + name);
  if (!text) throw std::runtime_error("no fixture " + name);
  return *text;
}

// The lines of `text` holding any of the fragments.
std::string linesWith(const std::string& text, std::initializer_list<const char*> fragments) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    for (const char* fragment : fragments) {
      if (line.find(fragment) == std::string::npos) continue;
      kept += line + "\n";
      break;
    }
    start = end + 1;
  }
  return kept;
}

size_t occurrences(const std::string& text, const std::string& fragment) {
  size_t count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Every source the head controller was sent for one PiP of a head, in
// order, as "<src> <srcName>". A message carries whatever PiPs were queued
// for the head when it went, so the PiP is looked for in each entry.
std::vector<std::string> pipSourcesSent(const std::string& printed, const std::string& head, int pip) {
  static const std::string kSet = "tilecaster: SET mv ";
  std::vector<std::string> sent;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, kSet.size(), kSet) != 0) continue;
    CJSONPtr body = makeCJSONPtr(cJSON_Parse(line.c_str() + kSet.size()));
    const cJSON* heads = cJSON_GetObjectItem(cJSON_GetObjectItem(body.get(), "param"), "pipSrcStatus");
    const cJSON* h = nullptr;
    cJSON_ArrayForEach(h, heads) {
      const cJSON* id = cJSON_GetObjectItem(h, "headId");
      if (!cJSON_IsString(id) || head != id->valuestring) continue;
      const cJSON* entry = nullptr;
      cJSON_ArrayForEach(entry, cJSON_GetObjectItem(h, "status")) {
        const cJSON* number = cJSON_GetObjectItem(entry, "pip");
        const cJSON* src = cJSON_GetObjectItem(entry, "src");
        const cJSON* name = cJSON_GetObjectItem(entry, "srcName");
        if (cJSON_IsNumber(number) && number->valueint == pip && cJSON_IsNumber(src) && cJSON_IsString(name))
          sent.push_back(std::to_string(src->valueint) + " " + name->valuestring);
      }
    }
  }
  return sent;
}

// The chain with the head controller and the web application (system
// ready), once zorvixrouter has the database and the layout list.
class MultiviewerRoad {
 public:
  MultiviewerRoad()
      : chain_(multiviewerRoom()),
        layouts_(writeLayouts(chain_)),
        tilecaster_(chain_.root(), "sim/tilecaster/tilecastersim", {"--bus-port", chain_.busPort()},
                    "tilecaster: serving"),
        webapp_(chain_.root(), "sim/webapp/webappsim", {"--bus-port", chain_.busPort(), "--ready"},
                "webapp: serving"),
        panel_(chain_.hub().port()) {
    // The route status answer too: the head refresh it may bring clears the
    // heads' meter bars, and a take made before it would lose its own.
    if (!chain_.router().waitForPrinted("Active Database: 20 srcs X 26 dests", 1, kProcessDeadline * 2) ||
        !chain_.router().waitForPrinted("ZX-NOT GOT....mv layout list") ||
        !chain_.router().waitForPrinted("entries from the status answer")) {
      throw std::runtime_error("zorvixrouter has no database, layout list or route status:\n" + chain_.outputs());
    }
    panel_.loginOk(60, "panel");
    panel_.subscribe({"route"});
  }

  FrameChain& chain() { return chain_; }
  ProgramProcess& router() { return chain_.router(); }
  ProgramProcess& tilecaster() { return tilecaster_; }
  RawClient& panel() { return panel_; }
  std::string outputs() { return chain_.outputs() + "--- tilecastersim\n" + tilecaster_.output(); }

  // A take on level 0 through Switchboard; its CMDRSP status text.
  std::string take(int dest, int source) {
    const std::string id = panel_.newId("take");
    panel_.sendParts("CMD", "route", 60, 0,
                     R"({"id": ")" + id + R"(", "userID": 60, "take": [{"level": [0], "status": [[)" +
                         std::to_string(dest) + ", [" + std::to_string(source) + "]]]}]}");
    if (!panel_.waitFor([&](TolkInternalMessage& m) { return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id; }))
      return "no answer";
    return std::string(panel_.last().bodyText());
  }

 private:
  static bool writeLayouts(FrameChain& chain) {
    chain.root().write(std::string(kLayoutDir) + "news.lay", fixture("news.lay"));
    chain.root().write(std::string(kLayoutDir) + "quad.lay", fixture("quad.lay"));
    // News with logical meters, as layout 4.
    std::string logical = fixture("news.lay");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{R"("uuid": 3)", R"("uuid": 4)"},
                                   {R"("audio_setting": 0)", R"("audio_setting": 1)"}}) {
      const size_t at = logical.find(from);
      if (at == std::string::npos) throw std::runtime_error("news.lay has no " + from);
      logical.replace(at, from.size(), to);
    }
    chain.root().write(std::string(kLayoutDir) + "logical.lay", logical);
    return true;
  }

  FrameChain chain_;
  bool layouts_;
  ProgramProcess tilecaster_;
  ProgramProcess webapp_;
  RawClient panel_;
};

constexpr const char* kOk = "\"statusCode\":200";

// The head controller asks for the router's lists and its head map when it
// starts; the router answers each on the bus.
TEST(MultiviewerChain, TheRouterAnswersTheHeadControllersListAndHeadMapRequests) {
  MultiviewerRoad road;
  RawClient controller(road.chain().hub().port());
  controller.loginOk(62, "controller");
  controller.subscribe({"mv", "device"});
  const struct {
    const char* path;
    const char* object;
    const char* answer;
  } requests[] = {
      {"mv", "sdiSources", R"("sdiSources":[{"id":1,"name":)"},
      {"mv", "sdiDestinations", R"("sdiDestinations":[{"id":)"},
      {"device", "mvHeadMap", R"("heads":[{"id":"slot1.head1")"},
  };
  for (const auto& r : requests) {
    const std::string id = controller.newId("get");
    ASSERT_TRUE(controller.sendParts("GET", r.path, 62, 0,
                                     R"({"id":")" + id + R"(","param":{"objectName":[")" + r.object + R"("]}})"));
    ASSERT_TRUE(controller.waitFor([&](TolkInternalMessage& m) {
      return m.getVerb() == VERB_RSP && m.getUniqueID() == id;
    })) << "no answer to GET " << r.object << "\n" << road.outputs();
    EXPECT_NE(controller.last().bodyText().find(r.answer), std::string_view::npos) << controller.last().bodyText();
  }
}

TEST(MultiviewerChain, ALayoutTakeSetsUpTheHeadsPipsAndReplaysItsDeferredTakesOnce) {
  MultiviewerRoad road;
  // Before its first layout the head's PiP takes wait.
  ASSERT_NE(road.take(pipDest(5), 5).find(kOk), std::string::npos) << road.outputs();
  ASSERT_TRUE(road.router().waitForPrinted("MV-slot4.head1: Deferring take")) << road.outputs();
  // A word no PiP of the coming layout uses: its flushes send 0 there.
  road.chain().setFclInput(0, 50, 77);

  // The route traffic seen from here on, whatever the panel waits for: the
  // layout's own take may come before the answer to the panel's.
  RawClient watcher(road.chain().hub().port());
  watcher.loginOk(63, "route watcher");
  watcher.subscribe({"route"});
  const std::string answer = road.take(kHead1Dest, kNewsSource);
  EXPECT_NE(answer.find(kOk), std::string::npos) << answer << "\n" << road.outputs();
  EXPECT_TRUE(road.tilecaster().waitForPrinted(R"({"head_layout":[{"head":"slot4.head1","layout_id":3}]})"))
      << road.outputs();

  // The layout's source PiP (PiP 2, source 9) is taken by zorvixrouter as
  // a route take of its own.
  ASSERT_TRUE(watcher.waitFor([](TolkInternalMessage& m) {
    return m.getVerb() == VERB_CMD && m.header.src == 100 &&
           m.bodyText().find("[" + std::to_string(pipDest(2)) + ",[9]]") != std::string_view::npos;
  }, kProcessDeadline)) << road.outputs();
  const std::string pipTake(watcher.last().bodyText());
  EXPECT_NE(pipTake.find(R"("take":[{"flags":5,"level":[0],"status":[)"), std::string::npos) << pipTake;
  EXPECT_EQ(pipTake.find("userID"), std::string::npos) << pipTake;

  // Layout PiP 2 is hardware PiP 2; layout PiP 5 is hardware PiP 5 with
  // the scaler offset 518 and shows the deferred take's input.
  EXPECT_TRUE(waitUntil([&] { return road.chain().fclInput(0, 2) == uint32_t(fclNumber(9)); }, kProcessDeadline))
      << road.chain().fclInput(0, 2) << "\n" << road.outputs();
  EXPECT_TRUE(waitUntil([&] { return road.chain().fclInput(0, 5) == uint32_t(fclNumber(5) + 518); },
                        kProcessDeadline))
      << road.chain().fclInput(0, 5) << "\n" << road.outputs();
  EXPECT_EQ(road.chain().fclInput(0, 50), 0u) << "PiPs the layout does not use";
  // The replay applies the deferred take while the layout report is
  // handled, before its summary (the PiP's route take comes back later).
  const auto lines = road.router().lines();
  const auto replay = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("MV-slot4.head1: Executing Deferred Takes") != std::string::npos;
  });
  const auto summary = std::find_if(replay, lines.end(), [](const std::string& line) {
    return line.find("==== HEAD LAYOUT UPDATE ====") != std::string::npos;
  });
  EXPECT_TRUE(std::any_of(replay, summary, [](const std::string& line) {
    return line.find("slot4.head1-pip[5] (slot4.head1-pip[5].sdi.ch1) switching") != std::string::npos;
  })) << road.router().output();

  // Another layout for the head: no second replay.
  EXPECT_NE(road.take(kHead1Dest, kQuadSource).find(kOk), std::string::npos) << road.outputs();
  ASSERT_TRUE(road.router().waitForPrinted("slot4.head1: existing head - no flush")) << road.outputs();
  EXPECT_EQ(occurrences(road.router().output(), "MV-slot4.head1: Executing Deferred Takes"), 1u)
      << road.router().output();
}

// A PiP take sets the PiP's FCL crosspoint and sends the head controller
// the PiP's source once; a meter take is applied only on a head showing
// logical meters.
TEST(MultiviewerChain, PipTakeReachesTheHeadAndItsControllerAndMeterTakesNeedLogicalMeters) {
  MultiviewerRoad road;
  ASSERT_NE(road.take(kHead2Dest, kLogicalSource).find(kOk), std::string::npos) << road.outputs();
  ASSERT_NE(road.take(kHead1Dest, kNewsSource).find(kOk), std::string::npos) << road.outputs();
  ASSERT_TRUE(road.router().waitForPrinted("slot4.head2: new head")) << road.outputs();
  ASSERT_TRUE(road.router().waitForPrinted("slot4.head1: new head")) << road.outputs();

  ASSERT_NE(road.take(kHead2Pip5Dest, 3).find(kOk), std::string::npos) << road.outputs();
  EXPECT_TRUE(waitUntil([&] { return road.chain().fclInput(1, 5) == uint32_t(fclNumber(3) + 518); },
                        kProcessDeadline))
      << road.chain().fclInput(1, 5) << "\n" << road.outputs();
  // The PiP's entry may share its message with the head's other PiPs still
  // queued from the layout.
  const auto sent = [&] { return pipSourcesSent(road.tilecaster().output(), "slot4.head2", 5); };
  const auto lastSent = [&](const std::string& label) { return !sent().empty() && sent().back() == label; };
  ASSERT_TRUE(waitUntil([&] { return lastSent("3 In 3"); }, kProcessDeadline)) << road.outputs();
  // A later take relabels the PiP, and nothing sends the old source after it.
  ASSERT_NE(road.take(kHead2Pip5Dest, 4).find(kOk), std::string::npos) << road.outputs();
  ASSERT_TRUE(waitUntil([&] { return lastSent("4 In 4"); }, kProcessDeadline)) << road.outputs();
  const std::vector<std::string> labels = sent();
  const auto first4 = std::find(labels.begin(), labels.end(), "4 In 4");
  EXPECT_EQ(std::find(first4, labels.end(), "3 In 3"), labels.end()) << road.tilecaster().output();

  // Head 1 meters physically: a take onto its PiP 1 (bars 0-3) feeds the
  // bars from the source's own audio.
  ASSERT_NE(road.take(pipDest(1), 2).find(kOk), std::string::npos) << road.outputs();
  const std::string bars = R"({"lane":1,"device":1,"head":1,"pips":[{"id":1,"out":[0,1,2,3],"in":[)";
  // A flush of the head's bars may still go out silent before the take's
  // own; the take's bars carry the source's audio.
  const auto audible = [&] {
    const std::string printed = road.tilecaster().output();
    for (size_t at = printed.find(bars); at != std::string::npos; at = printed.find(bars, at + 1)) {
      if (printed.compare(at + bars.size(), 5, "16384") != 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil(audible, kProcessDeadline))
      << "not silence\n"
      << road.tilecaster().output() << "--- zorvixrouter's meter lines\n"
      << linesWith(road.router().output(), {"meter", "BAR", "Audio port", "Looking up", "Found", "pip 1", "FLUSH"});

  EXPECT_NE(road.take(kHead2MeterDest, kAudioSource).find(kOk), std::string::npos)
      << "logical meters\n" << road.outputs();
  EXPECT_EQ(road.take(kHead1MeterDest, kAudioSource).find(kOk), std::string::npos)
      << "physical meters\n" << road.outputs();
}

}  // namespace
