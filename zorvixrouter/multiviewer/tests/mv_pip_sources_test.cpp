// PiP source takes on a simulated FR5 (a board in slot 1, lane 1): the FCL
// crosspoint of the PiP, its queued source status with name, tally and
// caption channel, system PiPs, the egress PiP, meters and labels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/router/Tally.h"
#include "zorvixrouter/multiviewer/tests/MvFixture.h"

using namespace zorvix;
using namespace zorvix::multiviewer;
using namespace zorvix::multiviewer::testing;
using frame::testing::fr5Boards;

// Every test starts with two sources on slot 1, a layout on head 2 and an empty client. The layout
// PiP numbers differ from the hardware ones on purpose, so that mixing up the two shows: PiP 5 is
// on hardware PiP 12 and PiP 6 on hardware PiP 5.
class MvPipSources : public MvFixture {
 protected:
  void SetUp() override {
    bringUpMv(sim::FrameKind::kFR5, fr5Boards());
    mv->attachTallies(&tallies);
    // Source 4 has a name and a tally, source 5 has neither. Tests use source 5 to see what
    // happens when there is no name to show.
    loadSources(R"({"id": 4, "name": "CAM 4", "tally": "1:2", "val": [")" + dev("slot1.in[2].sdi.ch1") + R"("]},
                   {"id": 5, "val": [")" + dev("slot1.in[3].sdi.ch1") + R"("]})");
    // Head 2 shows layout PiP 5 on hardware PiP 12 with the high offset, and PiP 6 on hardware PiP 5.
    layoutChange(R"({"id": "slot1.head2", "layout": "x", "pipInfo": [
        {"pip": 12, "layoutPipNum": 5, "scalerOffset": 518, "mode": "normal"},
        {"pip": 5, "layoutPipNum": 6, "scalerOffset": 0, "mode": "normal",
         "audioBars": [{"id": 1, "channel": 1}, {"id": 2, "channel": 2}, {"id": 3, "channel": 3}, {"id": 4, "channel": 4}]}]})");
    // The messages caused by the set-up are dropped here, so the counts in the tests cover only
    // what each test does.
    client.take();
  }
  // Gives the bare FCL number of an input on the board in lane 1. A crosspoint word holds this
  // number plus the scaler offset of its PiP, which the tests add themselves.
  int fclInput(const std::string& in) { return frame->getBoard(1)->getFclInputIndex(port(in), 1); }
  // The result is 1 when the take was handled and 0 when it did not apply. A 1 does not promise
  // that a crosspoint was written, as the tests with PiPs outside the layout show.
  int take(const std::string& out, const std::string& in) { return mv->routeSdiToMvPip(port(out), port(in)); }

  TallyStatus tallies;
};

TEST_F(MvPipSources, PipTakeSetsTheHardwarePipWithOffsetAndQueuesOneStatus) {
  ASSERT_EQ(take("slot1.head2-pip[5].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
  // Lane 1, head 2 has index 1 x 3 + 2 - 4 = 1. The crosspoint goes by the hardware PiP, 12, while
  // the UMD below goes by the layout PiP counted from 0, which is 5 - 1 = 4.
  EXPECT_EQ(mv->cache().xpt(1, 12), uint32_t(fclInput("slot1.in[2].sdi.ch1") + 518));
  EXPECT_EQ(frame->getPortSource("slot1.head2-pip[5].sdi.ch1"), "slot1.in[2].sdi.ch1");
  EXPECT_EQ(mv->cache().umd(1, 4), 4u) << "the UMD of lane 1, head 2, layout PiP 5 shows source 4";
  EXPECT_TRUE(client.take().empty()) << "queued for the flusher";

  mv->flushQueues();
  auto sent = sentWith(client.take(), "pipSrcStatus");
  ASSERT_EQ(sent.size(), 1u);
  const std::string tallyId = std::to_string(TallyId("1:2").id);
  EXPECT_NE(sent[0].find(R"("pipSrcStatus":[{"headId":"slot1.head2","lane":1,"device":1,"head":2,"status":[)"
                         R"({"pip":12,"src":4,"srcName":"CAM 4","srcTallyId":")" + tallyId + R"(","ancChannel":)"),
            std::string::npos)
      << sent[0];
  // The tally id is sent as soon as the source has one, but the tally status is left out until a
  // record for that id has arrived.
  EXPECT_EQ(sent[0].find("srcTallyStatus"), std::string::npos) << "no tally record yet";

  CJSONPtr tally = json(R"({"tally": [{"displayID": )" + tallyId + R"(, "text": "CAM"}]})");
  tallies.updateFromJSON(tally.get());
  // Repeating the same take queues a new status even though the crosspoint does not change. That
  // is how the tally record that has just arrived gets into a message.
  take("slot1.head2-pip[5].sdi.ch1", "slot1.in[2].sdi.ch1");
  mv->flushQueues();
  sent = sentWith(client.take(), "pipSrcStatus");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("srcTallyStatus":{"displayID":)" + tallyId), std::string::npos) << sent[0];
  mv->flushQueues();
  EXPECT_TRUE(client.take().empty()) << "both queues empty: nothing sent";
}

// The label of a PiP taken names a source that the take puts on it: the
// take requested for its destination when its source is on the input taken
// (it tells apart sources sharing an input), else the route status when it
// is on that input, else the first source of the input. A requested take
// that was refused, or a status this take replaces, is not on air.
TEST_F(MvPipSources, APipTakeIsLabelledWithASourceOnTheInputTaken) {
  // Sources 4 and 6 share input 2, so the input alone cannot tell which of them was meant. Source
  // 5 is alone on input 3.
  loadSources(R"({"id": 4, "name": "CAM 4", "val": [")" + dev("slot1.in[2].sdi.ch1") + R"("]},
                 {"id": 5, "name": "CAM 5", "val": [")" + dev("slot1.in[3].sdi.ch1") + R"("]},
                 {"id": 6, "name": "CAM 4 ISO", "val": [")" + dev("slot1.in[2].sdi.ch1") + R"("]})");
  loadDests(R"({"id": 30, "name": "PIP 5", "oid": [")" + dev("slot1.head2-pip[5].sdi.ch1") + R"("]})");
  layoutChange(R"({"id": "slot1.head2", "layout": "y", "pipInfo": [
      {"pip": 12, "layoutPipNum": 5, "scalerOffset": 518, "mode": "normal"}]})");
  const auto now = logical::RouteClock::now();
  // One second past the limit is enough for a request to count as no longer pending.
  const auto expired = now - logical::RouteTables::kDefaultPendingLimit - std::chrono::seconds(1);
  struct Case {
    int status;
    int requested;  // -1: none
    logical::RouteClock::time_point requestedAt;
    const char* input;
    int label;
    const char* what;
  };
  // In the first row, the request for source 4 is pending but the take is on input 3, where source
  // 4 is not, so the status, 5, gives the label. In the fourth row, nothing is requested and
  // source 5 is not on input 2, so the first source of that input, 4, is used. In the last row,
  // the request has expired, and status 6 wins although source 4 is on the same input.
  const Case cases[] = {
      {5, 4, now, "slot1.in[3].sdi.ch1", 5, "a refused take still pending: the status is shown again"},
      {5, 4, now, "slot1.in[2].sdi.ch1", 4, "the requested take being made"},
      {5, 6, now, "slot1.in[2].sdi.ch1", 6, "the requested one of two sources on the input"},
      {5, -1, now, "slot1.in[2].sdi.ch1", 4, "a take whose request went unseen: the status is replaced"},
      {6, -1, now, "slot1.in[2].sdi.ch1", 6, "the status names one of two sources on the input"},
      {6, 4, expired, "slot1.in[2].sdi.ch1", 6, "a request no longer pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A request left from the previous row would otherwise still be pending and could decide the
    // label of this one.
    routes.clearRequestedTakes();
    routes.applyToRouteStatus(json(R"([{"level": [0], "status": [[30, [)" + std::to_string(c.status) + "]]]}]").get());
    // The key is made of level 0 and destination 30, the same pair that the route status above
    // uses for PiP 5.
    if (c.requested >= 0) routes.setRequestedTake(logical::routeKey(0, 30), c.requested, "r", c.requestedAt);
    ASSERT_EQ(take("slot1.head2-pip[5].sdi.ch1", c.input), 1);
    // The label goes two ways, into the UMD table and into the queued status, and both must name
    // the same source.
    EXPECT_EQ(mv->cache().umd(1, 4), uint32_t(c.label));
    mv->flushQueues();
    const auto sent = sentWith(client.take(), "pipSrcStatus");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("pip":12,"src":)" + std::to_string(c.label) + ","), std::string::npos) << sent[0];
  }
}

TEST_F(MvPipSources, ASalvoGivesOneStatusAndOneMetersMessage) {
  // Odd inputs go to PiP 5 and even ones to PiP 6, so ten takes fall on two PiPs of one head. The
  // queues must merge them into a single message.
  for (int n = 1; n <= 10; ++n) {
    const std::string in = "slot1.in[" + std::to_string(n) + "].sdi.ch1";
    ASSERT_EQ(take(n % 2 ? "slot1.head2-pip[5].sdi.ch1" : "slot1.head2-pip[6].sdi.ch1", in), 1);
  }
  // This puts a bar entry for PiP 6 in the queue whatever the takes have queued, and it must still
  // share the one meters message.
  mv->clearPipBars(1, 2, 6);
  mv->flushQueues();
  const auto sent = client.take();
  EXPECT_EQ(sentWith(sent, "pipSrcStatus").size(), 1u);
  EXPECT_EQ(sentWith(sent, "meters").size(), 1u);
  // The total also rules out messages of other kinds, which the two counts above would not notice.
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(MvPipSources, PipsOutsideTheLayoutGetZeroUnlessTheLayoutUsesThatHardwarePip) {
  loadDests(R"({"id": 8, "name": "PIP", "oid": [")" + dev("slot1.head2-pip[7].sdi.ch1") + R"("]})");
  // Both hardware PiPs start with a recognizable value, so a write of 0 can be told from no write
  // at all.
  mv->cache().setFCLXpt(1, 7, 99);
  mv->cache().setFCLXpt(1, 5, 55);
  ASSERT_EQ(take("slot1.head2-pip[7].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
  // PiP 7 is not in the layout and no layout PiP sits on hardware PiP 7, so the old input is
  // replaced by 0. The take is kept under its head in deferredTakes.
  EXPECT_EQ(mv->cache().xpt(1, 7), 0u);
  EXPECT_EQ(mv->deferredTakes["slot1.head2"].count("slot1.head2-pip[7].sdi.ch1"), 1u);
  // Layout PiP 5 is not hardware PiP 5: hardware PiP 5 shows layout PiP 6 and keeps its input.
  mv->mvHeads["slot1.head2"].pips.erase(5);
  // Layout PiP 5 is gone, but hardware PiP 5 is in use by layout PiP 6. Writing 0 there would
  // blank a picture that has nothing to do with this take.
  ASSERT_EQ(take("slot1.head2-pip[5].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
  EXPECT_EQ(mv->cache().xpt(1, 5), 55u);
  // Inputs without an FCL number, and outputs that are no PiP of a head, are not applied.
  EXPECT_EQ(take("slot1.head2-pip[5].sdi.ch1", "slot1.out[2].sdi.ch1"), 0);
  EXPECT_EQ(take("slot1.head[2].sdi.ch1", "slot1.in[2].sdi.ch1"), 0);
}

TEST_F(MvPipSources, DisconnectWritesTheOffsetAlone) {
  ASSERT_EQ(take("slot1.head2-pip[5].sdi.ch1", "slot0.disconnect[1].sdi.ch1"), 1);
  // A disconnect adds no input number, but the scaler offset of the PiP stays: 0 + 518 = 518.
  EXPECT_EQ(mv->cache().xpt(1, 12), 518u);
}

TEST_F(MvPipSources, SystemPipsAreFedOnlyThroughTheirSlotZeroPort) {
  // Hardware PiP 3 of head 1 shows system PiP 7, and this entry gives no scaler offset. The word
  // written later is therefore the bare input number.
  layoutChange(R"({"id": "slot1.head1", "layout": "x", "pipInfo": [{"pip": 3, "systemPip": 7, "mode": "normal"}]})");
  ASSERT_EQ(mv->mvSystemPips[7].size(), 1u);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(take("slot1.head1-pip[3].sdi.ch1", "slot1.in[2].sdi.ch1"), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("has a system pip ID -- skipping direct take"), std::string::npos) << out;
  // A refused direct take must leave the crosspoint alone. Head 1 of lane 1 has index 1 x 3 + 1 -
  // 4 = 0.
  EXPECT_EQ(mv->cache().xpt(0, 3), 0u);

  EXPECT_EQ(take("slot0.pip[8].sdi.ch1", "slot1.in[2].sdi.ch1"), 0) << "no layout places system PiP 8";
  // The same source is accepted through the system PiP's own port, and the take reaches the
  // hardware PiP that the layout gave to system PiP 7.
  ASSERT_EQ(take("slot0.pip[7].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
  EXPECT_EQ(mv->cache().xpt(0, 3), uint32_t(fclInput("slot1.in[2].sdi.ch1")));
  EXPECT_TRUE(mv->sysPipDefaults.empty()) << "looking up defaults that never came must not invent them";
}

TEST_F(MvPipSources, EgressPipSwitchesTheSourceOntoTheHeadsOutput) {
  mv->setAssignedOutputs({{"slot1.head2", "slot1.out[4]"}});
  CJSONPtr map(mv->buildMVHeadMap());
  // Hardware PiP 124 lies above the 100 PiPs that the crosspoint table holds. A take to it is made
  // as a switch onto the head's assigned output and writes no FCL word.
  layoutChange(R"({"id": "slot1.head2", "layout": "x", "force_stamp": 1, "pipInfo": [
      {"pip": 124, "layoutPipNum": 9, "scalerOffset": 0, "mode": "normal"}]})");
  ASSERT_EQ(take("slot1.head2-pip[9].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
  EXPECT_EQ(frame->getPortSource("slot1.out[4].sdi.ch1"), "slot1.in[2].sdi.ch1") << "a forced take onto the output";
  // The whole row of the head is checked, so a number above 100 that was wrapped or cut to fit
  // would show up as a stray crosspoint.
  for (int h = 1; h <= FclXptCache::kPips; ++h) ASSERT_EQ(mv->cache().xpt(1, h), 0u) << h;
}

TEST_F(MvPipSources, LogicalMeterTakeSetsItsBarAndResendsTheOthers) {
  // Mode 1 meters logical sources, mode 0 physical ones. switchMeterPort() applies only in mode 1,
  // as the last check shows.
  mv->mvHeads["slot1.head2"].meterMode = 1;
  MVPipInfo& pip = mv->mvHeads["slot1.head2"].pips[6];
  // Bar 3 is left out on purpose. The take on meter channel 3 must fill the gap, and the message
  // must carry all four bars in order with the other values unchanged.
  pip.barInputs = {{1, 100}, {2, 200}, {4, 400}};
  boards::PortAddress meter = port("slot1.head2-pip[6].meter.ch3");
  const boards::PortAddress audio = port("slot1.in[2].audio.ch5");
  ASSERT_EQ(mv->switchMeterPort(meter, audio), 1);
  mv->flushBarQueues();
  const auto sent = sentWith(client.take(), "meters");
  ASSERT_EQ(sent.size(), 1u);
  const int value = frame->getAudioIO(audio);
  EXPECT_NE(sent[0].find(R"({"id":6,"out":[1,2,3,4],"in":[100,200,)" + std::to_string(value) + ",400]}"),
            std::string::npos)
      << sent[0];

  mv->mvHeads["slot1.head2"].meterMode = 0;
  EXPECT_EQ(mv->switchMeterPort(meter, audio), 0) << "physical meter mode";
}

// A follow PiP's physical meters show the followed destination's audio (its
// output side, 0x2000 on) while that destination's audio mux is on, and the
// taken source's own audio when it is off.
TEST_F(MvPipSources, FollowPipMetersTheFollowedDestinationUnlessItsMuxIsOff) {
  loadDests(R"({"id": 12, "name": "OUT 3", "oid": [")" + dev("slot1.out[3].sdi.ch1") + R"("]})");
  layoutChange(R"({"id": "slot1.head2", "layout": "x", "force_stamp": 2, "pipInfo": [
      {"pip": 5, "layoutPipNum": 6, "scalerOffset": 0, "mode": "follow", "dest": 12,
       "audioBars": [{"id": 1, "channel": 1}, {"id": 2, "channel": 2}]}]})");
  // The layout change may have sent messages of its own, and they must not be counted as a result
  // of the takes below.
  client.take();
  const boards::PortAddress followed = port("slot1.out[3].sdi.ch1");
  const int followedAudio = frame->getAudioIOForChannel1(followed);
  const int ownAudio = frame->getAudioIOForChannel1(port("slot1.in[2].sdi.ch1"));
  ASSERT_GE(followedAudio, 0);
  ASSERT_GE(ownAudio, 0);
  const struct {
    bool muxOn;
    // This is the expected input of bar 1. Bar 2 must be the next one up, because the channels of
    // a port follow one another.
    int firstBar;
  } cases[] = {{true, followedAudio + 0x2000}, {false, ownAudio}};
  for (const auto& c : cases) {
    frame->setMuxStatus(followed, c.muxOn);
    // The mux state has to be known for the port in both rows. Otherwise the row with the mux off
    // would not test an off state but a missing one.
    ASSERT_TRUE(frame->hasMuxState(followed.text));
    ASSERT_EQ(take("slot1.head2-pip[6].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
    mv->flushBarQueues();
    const auto sent = sentWith(client.take(), "meters");
    ASSERT_EQ(sent.size(), 1u) << "mux " << c.muxOn;
    EXPECT_NE(sent[0].find(R"({"id":6,"out":[1,2],"in":[)" + std::to_string(c.firstBar) + "," +
                           std::to_string(c.firstBar + 1) + "]}"),
              std::string::npos)
        << "mux " << c.muxOn << ": " << sent[0];
  }
}

TEST_F(MvPipSources, ClearingAPipWithoutBarsStillQueuesItsEntry) {
  // PiP 5 has no audio bars in the layout. Its entry is still sent with empty lists, so a clear
  // does not depend on what the model thinks is shown.
  mv->clearPipBars(1, 2, 5);
  mv->flushBarQueues();
  const auto sent = sentWith(client.take(), "meters");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"({"lane":1,"device":2,"head":2,"pips":[{"id":5,"out":[],"in":[]}]})"), std::string::npos)
      << sent[0];
}

TEST_F(MvPipSources, LabelStatusListsNamedSourcesOnlyButEveryHead) {
  MVHeadInfo& head = mv->mvHeads["slot1.head2"];
  head.pips[5].mode = 3;
  head.pips[5].source = 4;  // "CAM 4"
  head.pips[6].mode = 3;
  head.pips[6].source = 5;  // no name
  // The bare operator[] creates a head record with no PiPs, which must appear in the message with
  // an empty status list.
  mv->mvHeads["slot1.head3"];
  mv->mvSendPipLabelStatus();
  const auto sent = sentWith(client.take(), "pipLabelStatus");
  ASSERT_EQ(sent.size(), 1u);
  // PiP 6 is missing from the list because its source 5 has no name. The number given is the
  // hardware PiP, 12, not the layout PiP, 5.
  EXPECT_NE(sent[0].find(R"({"pipLabelStatus":[{"headID":"slot1.head2","lane":1,"dev":1,"status":[)"
                         R"({"pip":12,"srcName":"CAM 4","destFollow":false,"destName":""}]},)"
                         R"({"headID":"slot1.head3","lane":1,"dev":2,"status":[]}]})"),
            std::string::npos)
      << sent[0];
}

// Labels sent again from the route status (a take answered or refused, the
// head drawn again): a PiP with a destination is labelled with what the
// route status holds for it, a system PiP through its slot-0 destination, a
// PiP routed straight on the device with the input its board word carries,
// and a PiP of which nothing is known is left to what the head shows.
TEST_F(MvPipSources, LabelsAreSentAgainFromTheRouteStatus) {
  loadDests(R"({"id": 8, "name": "PIP 5", "oid": [")" + dev("slot1.head2-pip[5].sdi.ch1") + R"("]},
               {"id": 9, "name": "SYS 7", "oid": [")" + dev("slot0.pip[7].sdi.ch1") + R"("]})");
  // PiP 5 on hardware PiP 12 (destination 8), PiP 6 on 5 (no destination),
  // PiP 7 on 20 showing system PiP 7 (destination 9).
  layoutChange(R"({"id": "slot1.head2", "layout": "x", "force_stamp": 3, "pipInfo": [
      {"pip": 12, "layoutPipNum": 5, "scalerOffset": 518, "mode": "normal"},
      {"pip": 5, "layoutPipNum": 6, "scalerOffset": 0, "mode": "normal"},
      {"pip": 20, "layoutPipNum": 7, "systemPip": 7, "scalerOffset": 0, "mode": "normal"}]})");
  // Destination 8, which is PiP 5, is on source 4, and destination 9, which is system PiP 7, is on
  // source 5. PiP 6 has no destination, so the route status says nothing about it.
  CJSONPtr status = json(R"([{"level": [0], "status": [[8, [4]], [9, [5]]]}])");
  routes.applyToRouteStatus(status.get());
  mv->flushQueues();
  client.take();
  // Returns the first status message after a flush, or an empty string when none was sent, so a
  // case can also state that nothing may go out.
  const auto sentStatus = [&] {
    mv->flushQueues();
    const auto sent = sentWith(client.take(), "pipSrcStatus");
    return sent.empty() ? std::string() : sent[0];
  };

  struct Case {
    const char* what;
    std::function<void()> trigger;
    std::vector<std::string> records;  // fragments, in this order
    std::vector<std::string> absent;
  };
  // The cases run in this order and build on one another. PiP 6 is unknown at first, is then
  // routed on the device, and keeps that state until the next case clears its word.
  const Case cases[] = {
      {"a take list of destination 8", [&] { mv->resendPipSourcesOfTakes(json(R"([{"level": [0], "status": [[8, [4]]]}])").get()); },
       {R"({"pip":12,"src":4,"srcName":"CAM 4")"}, {R"("pip":5,)", R"("pip":20,)"}},
      {"a take list of destination 9", [&] { mv->resendPipSourcesOfTakes(json(R"([{"level": [0], "status": [[9, [5]]]}])").get()); },
       {R"({"pip":20,"src":5,)"}, {R"("pip":12,)", R"("pip":5,)"}},
      {"a take list of no PiP's destination", [&] { mv->resendPipSourcesOfTakes(json(R"([{"level": [0], "status": [[3, [4]]]}])").get()); },
       {}, {"pip"}},
      {"the head drawn again, PiP 6 never routed", [&] { mv->resendPipSources("slot1.head2"); },
       {R"({"pip":12,"src":4,)", R"({"pip":20,"src":5,)"}, {R"("pip":5,)"}},
      {"the head drawn again, PiP 6 routed on the device", [&] {
         ASSERT_EQ(take("slot1.head2-pip[6].sdi.ch1", "slot1.in[2].sdi.ch1"), 1);
         // The take queues a status of its own. It is flushed and dropped here so that the check
         // sees only what resendPipSources() sends.
         mv->flushQueues();
         client.take();
         mv->resendPipSources("slot1.head2");
       },
       {R"({"pip":5,"src":4,"srcName":"CAM 4")", R"({"pip":12,"src":4,)", R"({"pip":20,"src":5,)"}, {}},
      {"the head drawn again, PiP 6's word cleared since", [&] {
         // PiP 6 sits on hardware PiP 5, and its word is now 0. It is still reported, with source
         // -1 and an empty name, whereas a PiP that was never routed is left out altogether.
         mv->cache().setFCLXpt(1, 5, 0);
         mv->resendPipSources("slot1.head2");
       },
       {R"({"pip":5,"src":-1,"srcName":"")", R"({"pip":12,"src":4,)"}, {}},
      {"destination 8 on a source the lists do not hold (a fresh frame's 0)", [&] {
         // Source 0 is not among the loaded sources. The PiP is then sent with -1 and no name, so
         // the label it had before does not stay.
         CJSONPtr zero = json(R"([{"level": [0], "status": [[8, [0]]]}])");
         routes.applyToRouteStatus(zero.get());
         mv->resendPipSources("slot1.head2");
       },
       {R"({"pip":12,"src":-1,"srcName":"")"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.trigger();
    const std::string sent = sentStatus();
    // Each search starts where the previous record was found, so the records must appear in the
    // listed order and not just somewhere in the message.
    size_t at = 0;
    for (const std::string& record : c.records) {
      at = sent.find(record, at);
      ASSERT_NE(at, std::string::npos) << record << " in " << sent;
    }
    for (const std::string& record : c.absent) EXPECT_EQ(sent.find(record), std::string::npos) << sent;
    // With no records expected, even a status message without the absent fragments would be wrong,
    // so the text must be empty.
    if (c.records.empty()) {
      EXPECT_EQ(sent, "");
    }
  }
}
