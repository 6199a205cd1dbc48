// The head controller stand-in: the layoutChange it builds from the layout
// fixtures, and over a real bushub the layout index and the answers to head
// layout SETs, as zorvixrouter (a raw client here) sees them.
#include <gtest/gtest.h>

#include <string>

#include "common/testing/BusTestKit.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "sim/tilecaster/TilecasterService.h"

namespace {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::ProgramProcess;

std::string fixture(const std::string& name) {
  const auto text = zorvix::readWholeFile(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/" + name);
  if (!text) throw std::runtime_error("no fixture " + name);
  return *text;
}

std::string changeOf(const std::string& head, const std::string& name) {
  CJSONPtr root = makeCJSONPtr(cJSON_Parse(fixture(name).c_str()));
  return jsonToString(makeCJSONPtr(buildLayoutChange(head, name, root.get())));
}

TEST(TilecasterLayoutChange, CarriesEachPipsNumbersSourceAndBarsFromTheFile) {
  EXPECT_EQ(changeOf("slot1.head1", "news.lay"),
            R"({"id":"slot1.head1","layout":"news.lay","audio_setting":0,"force_stamp":0,"pipInfo":[)"
            R"({"pip":1,"layoutPipNum":1,"scalerOffset":0,"size":"960x540","mode":"normal","audioBars":[)"
            R"({"id":1,"channel":1},{"id":2,"channel":2},{"id":3,"channel":3},{"id":4,"channel":4}]},)"
            R"({"pip":2,"layoutPipNum":2,"scalerOffset":0,"size":"960x540","mode":"source","source":9},)"
            R"({"pip":3,"layoutPipNum":3,"scalerOffset":0,"size":"480x270","mode":"normal"},)"
            R"({"pip":4,"layoutPipNum":4,"scalerOffset":0,"size":"480x270","mode":"follow","dest":2},)"
            R"({"pip":12,"layoutPipNum":5,"scalerOffset":518,"size":"480x270","mode":"normal"}]})");
  EXPECT_NE(changeOf("slot1.head2", "quad.lay").find(R"({"pip":4,"layoutPipNum":4,"systemPip":7,)"), std::string::npos);
  EXPECT_EQ(buildLayoutChange("slot1.head1", "x.lay", nullptr), nullptr);
}

class TilecasterOnTheBus : public ::testing::Test {
 protected:
  TilecasterOnTheBus() {
    hub.root().write("/layouts/news.lay", fixture("news.lay"));
    hub.root().write("/layouts/quad.lay", fixture("quad.lay"));
    hub.root().write("/layouts/broken.lay", "{\"uuid\": 5,");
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
    router.waitFor([&](TolkInternalMessage& m) {
      if (m.header.verb != VERB_NOT || m.header.path != "mv") return false;
      const cJSON* value = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), member);
      if (value == nullptr) return false;
      found = jsonToString(value);
      return true;
    });
    return found;
  }
  static constexpr const char* kIndex = R"([{"name":"news.lay","uuid":3},{"name":"quad.lay","uuid":16}])";

  BushubProcess hub;
  RawClient router{hub.port()};
  std::unique_ptr<ProgramProcess> tilecaster;
};

TEST_F(TilecasterOnTheBus, SendsTheLayoutIndexWhenConnectedAndOnSystemReady) {
  EXPECT_EQ(nextNotice("all_layouts"), kIndex) << tilecaster->output();
  EXPECT_TRUE(tilecaster->printed("broken.lay is not a layout")) << tilecaster->output();
  router.sendParts("NOT", "controller", 1000, 0, R"({"param":{"systemReady":true}})");
  EXPECT_EQ(nextNotice("all_layouts"), kIndex) << tilecaster->output();
}

TEST_F(TilecasterOnTheBus, AnswersEachKnownHeadLayoutWithALayoutChange) {
  ASSERT_EQ(nextNotice("all_layouts"), kIndex);
  router.sendParts("SET", "mv", 1000, 0,
                   R"({"id":"hl-1","param":{"head_layout":[{"head":"slot1.head1","layout_id":3},)"
                   R"({"head":"slot1.head2","layout_id":99}]}})");
  router.sendParts("SET", "mv", 1000, 0,
                   R"({"id":"hl-2","param":{"head_layout":[{"head":"slot1.head3","layout_id":16}]}})");
  const std::string first = nextNotice("layoutChange");
  EXPECT_EQ(first.rfind(R"({"id":"slot1.head1","layout":"news.lay",)", 0), 0u) << first;
  const std::string second = nextNotice("layoutChange");
  EXPECT_EQ(second.rfind(R"({"id":"slot1.head3","layout":"quad.lay",)", 0), 0u)
      << "layout 99 is in no file: no report for slot1.head2\n"
      << second;
  EXPECT_TRUE(tilecaster->waitForPrinted("tilecaster: SET mv", 2)) << tilecaster->output();
  EXPECT_TRUE(tilecaster->printed("slot1.head2: no layout 99"));
}

}  // namespace
