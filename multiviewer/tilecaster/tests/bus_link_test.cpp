// The bus link in-process: frames handed to the reception as the framed
// reader gives them, the state gate, and what leaves on the connection (a
// socket pair read by the test).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/util/Utilities.h"
#include "multiviewer/tilecaster/BusLink.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"

namespace {

using namespace tilecaster;

// Runs the bus link on a fresh controller record whose connection is one end of a socket pair; the
// test holds the other end. Incoming frames are passed straight to the reception, so their effect
// on the state can be checked at once, while outgoing frames are read from the socket. TearDown
// frees the connection before the loop it is attached to, and resets the record last.
class BusLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mvc_reset();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    mvc().loop = eventloop_new();
    auto* comm = new event_comm();
    comm->fd = pair[0];
    event_comm_attach_framed(comm, mvc().loop, mv_ctrl_bus_cb);
    mvc().ev_comm = comm;
    // The ids and names are deliberately not in name order here: the layout list sent later must
    // keep C.lay before A.lay.
    mvc().layouts = {{2, "C.lay"}, {5, "A.lay"}};
  }
  void TearDown() override {
    event_comm_free(mvc().ev_comm);
    mvc().ev_comm = nullptr;
    eventloop_free(mvc().loop);
    mvc_reset();
    ::close(pair[1]);
  }

  // Hands `text` to the reception as one frame.
  void receive(const std::string& text) {
    // The frame is the length, a colon and the text: "abc" becomes "3:abc". No closing semicolon
    // is added, though frames read by sent() end with one.
    const std::string frame = std::to_string(text.size()) + ":" + text;
    bus_msg_header header;
    mv_ctrl_recv_message(mvc().bus, &header, frame.c_str(), static_cast<int>(frame.size()));
  }
  // The text of the next frame on the wire; empty when none comes.
  std::string sent() {
    // One read may bring part of a frame or several, so bytes are kept in wire until a frame is
    // whole, and what follows it waits for the next call. "3:abc;" has its colon at 1 and needs 1
    // + 2 + 3 = 6 bytes.
    for (;;) {
      const size_t colon = wire.find(':');
      if (colon != std::string::npos) {
        const size_t length = std::stoul(wire.substr(0, colon));
        if (wire.size() >= colon + 2 + length) {
          EXPECT_EQ(wire[colon + 1 + length], ';');
          const std::string text = wire.substr(colon + 1, length);
          wire.erase(0, colon + 2 + length);
          return text;
        }
      }
      pollfd p{pair[1], POLLIN, 0};
      // Silence costs five seconds here. To show that nothing was sent, the tests therefore send a
      // request named "marker" and check that it is the next frame to arrive.
      if (::poll(&p, 1, 5000) <= 0) return "";
      char buffer[65536];
      const ssize_t n = ::read(pair[1], buffer, sizeof buffer);
      if (n <= 0) return "";
      wire.append(buffer, static_cast<size_t>(n));
    }
  }
  static std::string idOf(const std::string& text) {
    // The body starts after the header's newline. The parsed tree is freed on return, so the id is
    // copied into the result; a body without a string id gives an empty one.
    const CJSONPtr body = makeCJSONPtr(cJSON_Parse(text.substr(text.find('\n') + 1).c_str()));
    const cJSON* id = cJSON_GetObjectItem(body.get(), "id");
    return cJSON_IsString(id) ? id->valuestring : "";
  }

  int pair[2] = {-1, -1};
  std::string wire;
  // Refers to the record itself, so a test sees each state change made by the reception and can
  // also set a state by hand to skip the steps before it.
  bus_link& link = mvc().bus;
};

constexpr const char* kReady = R"({"param":{"systemReady":true}})";
constexpr const char* kIndex = R"("all_layouts":[{"name":"C.lay","uuid":2},{"name":"A.lay","uuid":5}])";

TEST_F(BusLinkTest, TheTickLogsInSubscribesEveryEighthTickAndAsksForSourcesOnceReady) {
  bus_link_tick(link, mvc().ev_comm, 0);
  const std::string login = sent();
  EXPECT_EQ(login.rfind("[\"SET\",\"system.connection\", 6, 0, 0]\n{\n", 0), 0u) << login;
  EXPECT_NE(login.find("\"name\":\t\"wallmasterler\""), std::string::npos) << login;
  // The answer is matched by its id, so it has to repeat the one from the login just sent.
  receive("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"" + idOf(login) + "\"}");
  ASSERT_EQ(link.state, 1);
  // Any eight ticks in a row contain one eighth tick, so this run must give a single subscription.
  // The marker at the end of the test shows that there was no second.
  for (unsigned tick = 2; tick <= 9; ++tick) bus_link_tick(link, mvc().ev_comm, tick);
  const std::string subscription = sent();
  EXPECT_NE(subscription.find(R"("subscribeList":[{"path":"mv"},{"path":"tally"},{"path":"layout"},)"),
            std::string::npos)
      << subscription;
  // Set by hand in place of the subscription answer and the ready notice; the next tick asks for
  // the sources and moves on to 4.
  link.state = 3;
  bus_link_tick(link, mvc().ev_comm, 10);
  const std::string get = sent();
  EXPECT_EQ(get.rfind("[\"GET\",\"mv\",6,0,0]\n{\"id\":\"", 0), 0u) << get;
  EXPECT_NE(get.find(R"(,"param":{"objectName":["sdiSources"]}})"), std::string::npos) << get;
  EXPECT_EQ(link.state, 4);
  bus_send_get(link, mvc().ev_comm, "device", "marker");
  EXPECT_NE(sent().find("marker"), std::string::npos) << "tick 9 is the only eighth tick: one subscription";
}

// The router may take the first request before it can answer (or be gone
// and back): each start-up request is asked again until its answer comes,
// and a late answer to one already passed asks for nothing.
TEST_F(BusLinkTest, AnUnansweredStartUpRequestIsAskedAgainUntilTheChainReachesTheHeadMap) {
  link.state = 3;
  unsigned tick = 100;
  bus_link_tick(link, mvc().ev_comm, tick++);
  ASSERT_NE(sent().find(R"(["sdiSources"])"), std::string::npos);
  // Nothing for kReaskTicks - 1 ticks, then the same request again.
  auto silentThenAsked = [&](const std::string& object) {
    for (unsigned i = 1; i < kReaskTicks; ++i) bus_link_tick(link, mvc().ev_comm, tick++);
    bus_send_get(link, mvc().ev_comm, "device", "marker");
    const std::string before = sent();
    EXPECT_NE(before.find("marker"), std::string::npos) << "asked again too soon: " << before;
    bus_link_tick(link, mvc().ev_comm, tick++);
    const std::string again = sent();
    EXPECT_NE(again.find("[\"" + object + "\"]"), std::string::npos) << again;
  };
  silentThenAsked("sdiSources");
  const std::string sources = std::string(R"(["RSP","mv",100,6,0])") + "\n" + R"({"param":{"sdiSources":[]}})";
  receive(sources);
  // The next request goes out from within the reception of the answer, without waiting for a tick.
  EXPECT_NE(sent().find(R"(["sdiDestinations"])"), std::string::npos);
  // The answer to the first sources request, late: the chain is past it.
  receive(sources);
  bus_send_get(link, mvc().ev_comm, "device", "marker");
  EXPECT_NE(sent().find("marker"), std::string::npos) << "a late answer asked again";
  silentThenAsked("sdiDestinations");
  receive(std::string(R"(["RSP","mv",100,6,0])") + "\n" + R"({"param":{"sdiDestinations":[]}})");
  EXPECT_NE(sent().find(R"(["mvHeadMap"])"), std::string::npos);
  silentThenAsked("mvHeadMap");
  // The head map answer comes under the path "device", unlike the two before it, and ends the
  // chain.
  receive(std::string(R"(["RSP","device",100,6,0])") + "\n" + R"({"param":{"mvHeadMap":{"heads":[]}}})");
  EXPECT_EQ(link.awaiting, kAwaitNone);
  // Twice the waiting time, so a request still being repeated would show up ahead of the marker.
  for (unsigned i = 0; i < 2 * kReaskTicks; ++i) bus_link_tick(link, mvc().ev_comm, tick++);
  bus_send_get(link, mvc().ev_comm, "device", "marker");
  EXPECT_NE(sent().find("marker"), std::string::npos) << "nothing is asked once the head map came";
}

TEST_F(BusLinkTest, RspsAdvanceTheLoginAndALateLoginAnswerIsNotTakenForTheSubscriptions) {
  // Two logins are open with different ids, as happens when the first goes unanswered for a while.
  // Both answers must be known as login answers; if the second were taken for the subscription's,
  // the state would move on too early.
  bus_send_login(link, mvc().ev_comm);
  const std::string first = idOf(sent());
  bus_send_login(link, mvc().ev_comm);
  const std::string second = idOf(sent());
  // Same path but a notice, not an answer, so the login does not advance.
  receive("[\"NOT\",\"system.connection\",0,6,0]\n{\"param\":{\"welcome\":1}}");
  EXPECT_EQ(link.state, 0);
  receive("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"" + first + "\"}");
  EXPECT_EQ(link.state, 1);
  receive("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"" + second + "\"}");
  EXPECT_EQ(link.state, 1) << "the answer to the repeated login";
  receive(std::string("[\"NOT\",\"controller\",490,0,0]\n") + kReady);
  // Readiness that comes too early is remembered in system_ready while the state stays at 1.
  EXPECT_TRUE(link.system_ready);
  EXPECT_EQ(link.state, 1);
  // This id belongs to neither login, so it counts as the subscription's answer; with readiness
  // already noted, state 2 is passed over.
  receive("[\"RSP\",\"system.connection\",0,6,0]\n{\"id\":\"sub\"}");
  EXPECT_EQ(link.state, 3) << "ready before the subscriptions' answer: straight to 3";
  bus_send_get(link, mvc().ev_comm, "device", "marker");
  EXPECT_NE(sent().find("marker"), std::string::npos) << "nothing but login and subscription goes out below state 2";
}

TEST_F(BusLinkTest, SystemReadyInState2SendsTheLayoutList) {
  link.state = 2;
  receive(R"(["NOT","controller",490,0,0])" "\n" R"({"param":{"systemReady":false}})");
  EXPECT_EQ(link.state, 2);
  receive(std::string(R"(["NOT","controller",490,0,0])") + "\n" + kReady);
  EXPECT_EQ(link.state, 3);
  // The first frame is the list, which also shows that the false notice before it sent nothing.
  const std::string list = sent();
  EXPECT_EQ(list.rfind("[\"NOT\",\"mv\",6,0,0]\n{\"id\":\"", 0), 0u) << list;
  EXPECT_NE(list.find(kIndex), std::string::npos) << list;
}

// The systemReady notice serves as a probe: if the frame is handled the state goes from 2 to 3,
// and if it is dropped the state stays at 2.
TEST_F(BusLinkTest, TheHeaderLineMustEndWithin64BytesOfTheColon) {
  const struct {
    std::string header;
    bool handled;
  } cases[] = {
      {R"(["NOT","controller",490,0,0])", true},
      {R"(["NOT","controller",490,0,)" + std::string(35, ' ') + "0]", true},   // newline 64 past the colon
      {R"(["NOT","controller",490,0,)" + std::string(36, ' ') + "0]", false},  // 65
      {"not a header", true},  // handed on with an empty verb and path
      {R"(["NOT","controller"])", true},
  };
  for (const auto& c : cases) {
    // Set again for each case, since a handled one leaves the state at 3 and would hide a later
    // drop.
    link.state = 2;
    receive(c.header + "\n" + kReady);
    EXPECT_EQ(link.state, c.handled ? 3 : 2) << c.header;
  }
  link.state = 2;
  receive(R"(["NOT","controller",490,0,0])" "\n" R"({"param":{"systemReady":tr)");
  EXPECT_EQ(link.state, 2) << "a body that does not parse is dropped";
  // An empty text, a lone colon and a header without a newline must all leave the state alone.
  receive("");
  receive(":");
  receive(R"(["NOT","controller",490,0,0])");
  EXPECT_EQ(link.state, 2);
}

TEST_F(BusLinkTest, ALayoutChangeNeedsState2AndAnActiveLayoutAndIsStampedOnlyWhenForced) {
  mvl_head& head = mvc().mvl[4];
  std::snprintf(head.id_text, sizeof head.id_text, "slot1.head4");
  head.activated_layout_name = "A.lay";
  head.active = std::make_unique<mvrender::mv_layout>();
  mvrender::mv_pip pip;
  pip.num = 2;
  pip.display_num = 7;
  // A negative offset is reported as 0 in the message below.
  pip.scaler_offset = -1;
  pip.width = 480;
  pip.height = 270;
  head.active->pips.push_back(pip);
  // Sources are indexed from 0 and pips numbered from 1, so pip 2 finds its source at index 1. The
  // message shows both numbers: 7 for display and 2 from the layout.
  head.pips[1] = pip_source{12, kPipFollow, 0, 0};

  link.state = 1;
  EXPECT_EQ(mv_ctrl_send_layout_change(4, 0), -1);
  // This request is not held back in state 1, so it can prove that the refused change never
  // reached the wire.
  bus_send_get(link, mvc().ev_comm, "device", "marker");
  EXPECT_NE(sent().find("marker"), std::string::npos) << "the change in state 1 was not sent";
  link.state = 2;
  EXPECT_EQ(mv_ctrl_send_layout_change(5, 0), -1) << "head 5 has no active layout";
  EXPECT_EQ(mv_ctrl_send_layout_change(4, 0), 0);
  const std::string change = sent();
  EXPECT_NE(change.find(R"("layoutChange":{"id":"slot1.head4","layout":"A.lay","audio_setting":0,"force_stamp":0,)"
                        R"("pipInfo":[{"pip":7,"layoutPipNum":2,"scalerOffset":0,"size":"480x270","mode":"follow",)"
                        R"("dest":12}]})"),
            std::string::npos)
      << change;
  // A fixed seed makes rand() give the same values in every run, so the check for a nonzero stamp
  // does not depend on chance.
  std::srand(1);
  const CJSONPtr forced = makeCJSONPtr(build_layout_change(4, 1));
  EXPECT_NE(cJSON_GetObjectItem(forced.get(), "force_stamp")->valuedouble, 0);
}

}  // namespace
