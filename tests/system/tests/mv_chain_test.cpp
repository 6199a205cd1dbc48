// A multiviewer head's layout picked like a route, on the whole road: a take
// of a layout source onto a head destination goes from Switchboard through
// the tie-line stand-in to zorvixrouter as an "mv" to "sdi" pair, which asks
// the head controller (tilecastersim, with the layout fixtures) for the
// layout; its layout report comes back to zorvixrouter.
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "tests/system/tests/FrameChain.h"

namespace {

using bustest::RawClient;
using systemtest::FrameChain;
using systemtest::FrameChainOptions;
using zorvix::testkit::ProgramProcess;

constexpr int kHeadDest = 17;
constexpr int kNewsSource = 17;

FrameChainOptions multiviewerRoom() {
  FrameChainOptions options;
  const std::string device = systemtest::kFrameDevice;
  zorvix::testkit::RouteRow head{kHeadDest, "MV Head 1", {device + ".slot1.head[1].sdi.ch1"}};
  head.tally = std::to_string(kHeadDest);
  head.redirect = 0;
  options.room.destinations.push_back(head);
  options.room.sources.push_back({kNewsSource, "Layout News", {device + ".slot0.layout:news[3].mv.ch1"}});
  return options;
}

std::string fixture(const std::string& name) {
  const auto text = zorvix::readWholeFile(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/" + name);
  if (!text) throw std::runtime_error("no fixture " + name);
  return *text;
}

TEST(MultiviewerChain, ALayoutTakenOntoAHeadIsAskedOfTheHeadControllerAndItsReportComesBack) {
  FrameChain chain(multiviewerRoom());
  chain.root().write("/layouts/news.lay", fixture("news.lay"));
  chain.root().write("/layouts/quad.lay", fixture("quad.lay"));
  ProgramProcess tilecaster(chain.root(), "sim/tilecaster/tilecastersim",
                            {"--bus-port", chain.busPort(), "--layouts", chain.root().path("/layouts")},
                            "tilecaster: serving");
  // zorvixrouter knows the layouts once it has handled the index: the bus
  // is handled in order, so a GET sent after it is answered after it.
  RawClient panel(chain.hub().port());
  panel.loginOk(60, "panel");
  panel.subscribe({"route", "device"});
  const std::string mark = panel.newId("mark");
  panel.sendParts("GET", "device", 60, 0, R"({"id":")" + mark + R"(","param":{"objectName":["connectionPoint"]}})");
  panel.untilId(mark);

  const std::string id = panel.newId("take");
  panel.sendParts("CMD", "route", 60, 0,
                  R"({"id": ")" + id + R"(", "userID": 60, "take": [{"level": [0], "status": [[)" +
                      std::to_string(kHeadDest) + ", [" + std::to_string(kNewsSource) + "]]]}]}");
  ASSERT_TRUE(panel.waitFor([&](TolkInternalMessage& m) {
    return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id;
  })) << chain.outputs();
  EXPECT_NE(panel.last().bodyText().find("\"statusCode\":200"), std::string_view::npos)
      << panel.last().bodyText() << "\n" << chain.outputs();

  EXPECT_TRUE(tilecaster.waitForPrinted(R"({"head_layout":[{"head":"slot1.head1","layout_id":3}]})"))
      << tilecaster.output() << chain.outputs();
  EXPECT_TRUE(chain.router().waitForPrinted("Processing LAYOUT CHANGE for slot1.head1")) << chain.outputs();
}

}  // namespace
