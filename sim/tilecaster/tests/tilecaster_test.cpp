// The head controller stand-in: the layoutChange it builds from the layout
// fixtures (the head controller's own for each), and over a real bushub the layout index and the answers to head
// layout SETs, as zorvixrouter (a raw client here) sees them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <string>

#include "common/testing/BusTestKit.h"
#include "common/util/Utilities.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"
#include "multiviewer/tilecaster/render/LayoutProcessor.h"
#include "platform/Files.h"
#include "sim/tilecaster/TilecasterService.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

// Throws rather than asserts because it returns a value and is also called from a constructor;
// gtest reports the exception as a failure of the test.
std::string fixture(const std::string& name) {
  const auto text = zorvix::readWholeFile(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/" + name);
  if (!text) throw std::runtime_error("no fixture " + name);
  return *text;
}

// Compares as text, so the tests below also pin the order of the members, not just their values.
std::string changeOf(const std::string& head, const std::string& name) {
  CJSONPtr root = makeCJSONPtr(cJSON_Parse(fixture(name).c_str()));
  return jsonToString(makeCJSONPtr(buildLayoutChange(head, name, root.get())));
}

TEST(TilecasterLayoutChange, CarriesTheControllersNumbersAndBarsAndTheHeadsSources) {
  // Display numbers count the PiPs in order; the meter of group "pip1"
  // belongs to the first PiP (no PiP has that group), its bars numbered
  // from 0.
  EXPECT_EQ(changeOf("slot1.head1", "news.lay"),
            R"({"id":"slot1.head1","layout":"news.lay","audio_setting":0,"force_stamp":0,"pipInfo":[)"
            R"({"pip":1,"layoutPipNum":1,"scalerOffset":0,"size":"960x540","mode":"normal","audioBars":[)"
            R"({"id":0,"channel":1},{"id":1,"channel":2},{"id":2,"channel":3},{"id":3,"channel":4}]},)"
            R"({"pip":2,"layoutPipNum":2,"scalerOffset":0,"size":"960x540","mode":"source","source":9},)"
            R"({"pip":3,"layoutPipNum":3,"scalerOffset":0,"size":"480x270","mode":"normal"},)"
            R"({"pip":4,"layoutPipNum":4,"scalerOffset":0,"size":"480x270","mode":"follow","dest":2},)"
            R"({"pip":5,"layoutPipNum":5,"scalerOffset":518,"size":"480x270","mode":"normal"}]})");
  // Looks only for PiP 4's fragment, to pin the systemPip member that no PiP of news.lay has; the
  // per-fixture test compares the whole report.
  EXPECT_NE(changeOf("slot1.head2", "quad.lay").find(R"({"pip":4,"layoutPipNum":4,"systemPip":7,)"), std::string::npos);
  // A null root is what handleHeadLayouts passes for an unreadable file, so it must give null and
  // not crash.
  EXPECT_EQ(buildLayoutChange("slot1.head1", "x.lay", nullptr), nullptr);
}

// zorvixrouter's tests run against the stand-in: for every fixture its
// report must be the one tilecaster builds from its head record and the
// layout it processed for the head.
TEST(TilecasterLayoutChange, EqualsTheHeadControllersForEveryFixture) {
  const std::string folder = std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts";
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lay") == 0) names.push_back(name);
    }
    ::closedir(dir);
  }
  // Without this an empty or missing folder would let the loop below run zero times and the test
  // pass.
  ASSERT_FALSE(names.empty()) << "no layout fixtures under " << folder;
  // An index from 0, while the id text counts from 1: index 3 becomes "slot1.head4".
  constexpr int kHead = 3;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CJSONPtr root = makeCJSONPtr(cJSON_Parse(fixture(name).c_str()));
    ASSERT_TRUE(root);
    // A reference into state shared through mvc(), so what is set here outlasts the loop pass;
    // each pass must overwrite every field it depends on.
    tilecaster::mvl_head& h = tilecaster::mvc().mvl[kHead];
    std::snprintf(h.id_text, sizeof h.id_text, "slot1.head%d", kHead + 1);
    h.activated_layout_name = name;
    // The record is filled by the same two helpers that buildLayoutChange uses. An error in how
    // they read the file would therefore show on both sides and go unnoticed here; the literal
    // report for news.lay is what checks them.
    h.audio_monitor = headAudioSetting(root.get());
    headPipSources(root.get(), h.pips);
    h.active_swapped = false;
    h.active = std::make_unique<mvrender::mv_layout>();
    // An ASSERT, because the report built next reads the layout that this call fills in.
    ASSERT_EQ(mvrender::mv_cfg_process(h.active.get(), kHead, root.get()), 0);
    const std::string real = jsonToString(makeCJSONPtr(tilecaster::build_layout_change(kHead, 0)));
    EXPECT_EQ(changeOf(h.id_text, name), real);
    // Drops this fixture's layout from the shared record so that it does not linger after the last
    // pass.
    h.active.reset();
  }
}

// Runs the real program against a real hub, with router as the other party. The order of the
// members matters: router's initializer needs hub's port, and destruction in reverse order ends
// the program and the client before the hub.
class TilecasterOnTheBus : public ::testing::Test {
 protected:
  // The files must be in place before the program starts, as it scans the folder once, while
  // constructing its service. router subscribes before the start too, or it could miss the index
  // sent on connecting.
  TilecasterOnTheBus() {
    hub.root().write("/layouts/news.lay", fixture("news.lay"));
    hub.root().write("/layouts/quad.lay", fixture("quad.lay"));
    // Cut off in mid-object, so the parse fails and the file is set aside with a printed line.
    hub.root().write("/layouts/broken.lay", "{\"uuid\": 5,");
    // Valid JSON with a uuid but the wrong suffix: if the suffix test broke, uuid 6 would turn up
    // in the index.
    hub.root().write("/layouts/notes.txt", "{\"uuid\": 6}");
    router.loginOk(1000, "zorvix");
    router.subscribe({"mv"});
    tilecaster = std::make_unique<ProgramProcess>(
        hub.root(), "sim/tilecaster/tilecastersim",
        std::vector<std::string>{"--bus-port", std::to_string(hub.port()), "--layouts", hub.root().path("/layouts")},
        "tilecaster: serving");
  }

  // The next NOT "mv" carrying `member`; empty when none comes.
  std::string nextNotice(const char* member) {
    std::string found;
    // Returning false passes over unrelated messages, such as an index notice that arrives while a
    // layoutChange is awaited.
    router.waitFor([&](TolkInternalMessage& m) {
      if (m.header.verb != VERB_NOT || m.header.path != "mv") return false;
      const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), member);
      if (value == nullptr) return false;
      found = jsonToString(value);
      return true;
    });
    return found;
  }
  // Just the two good files, in ascending uuid order: 3, then 16. Neither broken.lay (5) nor
  // notes.txt (6) may appear.
  static constexpr const char* kIndex = R"([{"name":"news.lay","uuid":3},{"name":"quad.lay","uuid":16}])";

  BushubProcess hub;
  RawClient router{hub.port()};
  std::unique_ptr<ProgramProcess> tilecaster;
};

TEST_F(TilecasterOnTheBus, SendsTheLayoutIndexWhenConnectedAndOnSystemReady) {
  // Takes the notice sent on connecting, so that the second wait can be met only by the answer to
  // systemReady.
  EXPECT_EQ(nextNotice("all_layouts"), kIndex) << tilecaster->output();
  EXPECT_TRUE(tilecaster->printed("broken.lay is not a layout")) << tilecaster->output();
  router.sendParts("NOT", "controller", 1000, 0, R"({"param":{"systemReady":true}})");
  EXPECT_EQ(nextNotice("all_layouts"), kIndex) << tilecaster->output();
}

TEST_F(TilecasterOnTheBus, AnswersEachKnownHeadLayoutWithALayoutChange) {
  // Waiting for the index first shows that the service is connected before the SETs go out.
  ASSERT_EQ(nextNotice("all_layouts"), kIndex);
  router.sendParts("SET", "mv", 1000, 0,
                   R"({"id":"hl-1","param":{"head_layout":[{"head":"slot1.head1","layout_id":3},)"
                   R"({"head":"slot1.head2","layout_id":99}]}})");
  router.sendParts("SET", "mv", 1000, 0,
                   R"({"id":"hl-2","param":{"head_layout":[{"head":"slot1.head3","layout_id":16}]}})");
  const std::string first = nextNotice("layoutChange");
  // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
  // report is checked by the tests above.
  EXPECT_EQ(first.rfind(R"({"id":"slot1.head1","layout":"news.lay",)", 0), 0u) << first;
  // Reports come in request order. Had head2's unknown layout 99 produced one, it would arrive
  // here in place of head3's and fail the check.
  const std::string second = nextNotice("layoutChange");
  EXPECT_EQ(second.rfind(R"({"id":"slot1.head3","layout":"quad.lay",)", 0), 0u)
      << "layout 99 is in no file: no report for slot1.head2\n"
      << second;
  // One line for each SET, counted by message and not by head entry: the first SET names two heads
  // but prints once.
  EXPECT_TRUE(tilecaster->waitForPrinted("tilecaster: SET mv", 2)) << tilecaster->output();
  EXPECT_TRUE(tilecaster->printed("slot1.head2: no layout 99"));
}

}  // namespace
