// zorvixrouter run as a process on a simulated FR2 with an I/O board in slot 4,
// the test playing the route controller's database, the web application and
// the head controller on the bus: a PiP routed straight on the router device
// (no database destination feeds it) and what the heads' refresh after a
// change of the database's source list leaves of it on the boards, in the
// router device's status and in the labels sent to the head controller.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"

namespace {

using bustest::RawClient;
using routertest::kRouterDevice;

constexpr const char* kDevice = "zorvixDevice_0011223344ff";
constexpr const char* kPip = "slot4.head2-pip[5].sdi.ch1";
constexpr std::chrono::seconds kDeadline{60};

std::string device(const std::string& port) { return std::string(kDevice) + "." + port; }

class MvRefreshProcess : public routertest::RouterProcessFixture {
 protected:
  MvRefreshProcess() : RouterProcessFixture(zorvix::sim::FrameKind::kFR2, 1) {}

  // The router with its lists, told that the system is ready and that
  // slot4.head2 shows a layout whose PiPs 5 and 6 are hardware PiPs 5 and 6.
  void startShowingALayout() {
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"mv", "device", kRouterDevice, bustest::kMarkerPath});
    startRouter();
    untilRouterAnswers();
    listReply(R"("logicalDests":{"logicalDest":[{"id":1,"name":"Out 1","redirect":0,"tally":"1","oid":[")" +
              device("slot4.out[1].sdi.ch1") + R"("]}]})");
    listReply(sources({{2, "In 2", "slot4.in[2]"}}));
    observer->sendParts("NOT", "controller", 50, 0, R"({"param":{"systemReady":true}})");
    reportLayout("quad.lay", 0);
  }

  // The head controller's report that slot4.head2 shows `layout`, whose
  // PiPs 5 and 6 are hardware PiPs 5 and 6.
  void reportLayout(const std::string& layout, int forceStamp) {
    observer->sendParts("NOT", "mv", 50, 0,
                        R"({"param":{"layoutChange":{"id":"slot4.head2","layout":")" + layout +
                            R"(","force_stamp":)" + std::to_string(forceStamp) +
                            R"(,"pipInfo":[{"pip":5,"mode":"normal"},{"pip":6,"mode":"normal"}]}}})");
    noteLabels(untilRouterAnswers());
  }

  // PiP 5 routed straight on the router device from slot4.in[2], until its
  // label names In 2.
  void routePipFromIn2() {
    const std::string id = observer->newId("pip");
    observer->sendParts("SET", kRouterDevice, 50, 100,
                        R"({"id":")" + id + R"(","param":{")" + kPip + R"(":")" + device("slot4.in[2].sdi.ch1") +
                            R"("},"seq":[1,1]})");
    ASSERT_TRUE(observer->waitFor([&](TolkInternalMessage& m) {
      noteLabel(m);
      return m.header.verb == VERB_RSP && m.getUniqueID() == id &&
             m.bodyText().find(R"("statusCode":200)") != std::string_view::npos;
    })) << router->output();
    ASSERT_TRUE(waitForLabel("2 In 2")) << router->output();
    noteLabels(untilRouterAnswers());
  }

  struct Source {
    int id;
    std::string name, port;
  };
  static std::string sources(const std::vector<Source>& rows) {
    std::string list;
    for (const Source& s : rows) {
      list += std::string(list.empty() ? "" : ",") + R"({"id":)" + std::to_string(s.id) + R"(,"name":")" + s.name +
              R"(","tally":")" + std::to_string(s.id) + R"(","val":[")" + device(s.port + ".sdi.ch1") + R"("]})";
    }
    return R"("logicalSources":{"logicalSource":[)" + list + "]}";
  }
  // The route controller's answer to the router's list request.
  void listReply(const std::string& member) {
    observer->sendParts("RSP", "db", 50, 100,
                        R"({"id":")" + observer->newId("db") + R"(","statusCode":200,"param":{)" + member + "}}");
  }

  // The FCL of slot4.head2, as the router reported it updating the head.
  int headFcl() {
    std::smatch match;
    const std::string out = router->output();
    return std::regex_search(out, match, std::regex(R"(Updating slot4\.head2 \(fcl=([0-9]+),)")) ? std::stoi(match[1])
                                                                                                 : -1;
  }
  uint32_t pipWord(int fcl) { return store.read({0, 0, uint16_t(164 + fcl), 5}); }

  // The input the router device reports for `output`.
  std::string physicalStatus(const std::string& output) {
    const std::string id = observer->newId("status");
    observer->sendParts("GET", kRouterDevice, 50, 100, R"({"id":")" + id + R"(","objectName":[")" + output + R"("]})");
    std::string status = "<no answer>";
    observer->waitFor([&](TolkInternalMessage& m) {
      if (noteLabel(m) || m.header.verb != VERB_RSP || m.getUniqueID() != id) return false;
      // {"param": {"physicalStatus": [{output: input}]}}
      const cJSON* list = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "physicalStatus");
      const cJSON* value = cJSON_GetObjectItem(cJSON_GetArrayItem(list, 0), output.c_str());
      status = cJSON_IsString(value) ? value->valuestring : "<none in " + std::string(m.bodyText()) + ">";
      return true;
    });
    return status;
  }

  // Every source the router's "pipSrcStatus" gave PiP 5 of slot4.head2, as
  // "<src> <srcName>"; true when `m` brought one.
  bool noteLabel(TolkInternalMessage& m) {
    if (m.header.src != 100 || m.header.verb != VERB_SET || m.header.path != "mv") return false;
    const cJSON* heads = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "pipSrcStatus");
    bool noted = false;
    const cJSON* head = nullptr;
    cJSON_ArrayForEach(head, heads) {
      const cJSON* id = cJSON_GetObjectItem(head, "headId");
      if (!cJSON_IsString(id) || std::string(id->valuestring) != "slot4.head2") continue;
      const cJSON* record = nullptr;
      cJSON_ArrayForEach(record, cJSON_GetObjectItem(head, "status")) {
        const cJSON* src = cJSON_GetObjectItem(record, "src");
        const cJSON* name = cJSON_GetObjectItem(record, "srcName");
        if (cJSON_GetNumberValue(cJSON_GetObjectItem(record, "pip")) != 5 || !cJSON_IsNumber(src) ||
            !cJSON_IsString(name))
          continue;
        labels.push_back(std::to_string(src->valueint) + " " + name->valuestring);
        noted = true;
      }
    }
    return noted;
  }
  void noteLabels(std::vector<TolkInternalMessage> messages) {
    for (auto& m : messages) noteLabel(m);
  }
  // Until the last source given PiP 5 is `label`.
  bool waitForLabel(const std::string& label) {
    if (!labels.empty() && labels.back() == label) return true;
    return observer->waitFor([&](TolkInternalMessage& m) { return noteLabel(m) && labels.back() == label; },
                             kDeadline);
  }

  std::vector<std::string> labels;
};

// A change of the source list refreshes every head, but the layout a head
// shows stays: the PiP routed on the device keeps its input on the board,
// the router device still reports that input, and the label sent for it
// names the logical source now on that input.
TEST_F(MvRefreshProcess, APipRoutedOnTheDeviceSurvivesASourceListChange) {
  startShowingALayout();
  const int fcl = headFcl();
  ASSERT_GE(fcl, 0) << "the head was not set up\n" << router->output();
  ASSERT_NO_FATAL_FAILURE(routePipFromIn2());
  const uint32_t shown = pipWord(fcl);
  ASSERT_NE(shown, 0u) << "the board's word of PiP 5";

  // Source 2 moves to another input; slot4.in[2] now carries source 9.
  listReply(sources({{2, "In 2", "slot4.in[3]"}, {9, "Cam 9", "slot4.in[2]"}}));
  noteLabels(untilRouterAnswers());
  ASSERT_TRUE(router->waitForPrinted("updateMVHeadSettings, lev[0]", 2, kDeadline)) << "no refresh\n"
                                                                                  << router->output();
  EXPECT_EQ(pipWord(fcl), shown) << "the board's word of PiP 5\n" << router->output();
  EXPECT_EQ(physicalStatus(kPip), device("slot4.in[2].sdi.ch1"));
  EXPECT_TRUE(waitForLabel("9 Cam 9")) << "the labels sent: " << ::testing::PrintToString(labels) << "\n"
                                       << router->output();
}

}  // namespace

namespace {

// A layout the head controller reports as newly shown starts every PiP of
// the head from nothing: the board's word of a PiP routed on the device
// goes to 0, and no report names its old input any more. The router device
// has no input for it, and when the head shows the same layout again (whose
// labels the head controller keeps) the PiP's label is told it has no source.
TEST_F(MvRefreshProcess, ANewlyShownLayoutLeavesNoReportOfAPipsOldInput) {
  struct Case {
    const char* what;
    const char* layout;
    int forceStamp;
    const char* label;  // the label record sent for PiP 5, or none to wait for
  };
  const Case cases[] = {
      {"the same layout applied again", "quad.lay", 7, "-1 "},
      {"another layout", "news.lay", 0, nullptr},
  };
  startShowingALayout();
  const int fcl = headFcl();
  ASSERT_GE(fcl, 0) << "the head was not set up\n" << router->output();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(routePipFromIn2());
    ASSERT_NE(pipWord(fcl), 0u) << "the board's word of PiP 5";
    ASSERT_EQ(physicalStatus(kPip), device("slot4.in[2].sdi.ch1"));

    reportLayout(c.layout, c.forceStamp);
    EXPECT_EQ(pipWord(fcl), 0u) << "the board's word of PiP 5\n" << router->output();
    EXPECT_EQ(physicalStatus(kPip), "") << router->output();
    if (c.label) {
      EXPECT_TRUE(waitForLabel(c.label)) << "the labels sent: " << ::testing::PrintToString(labels) << "\n"
                                         << router->output();
    }
  }
}

}  // namespace
