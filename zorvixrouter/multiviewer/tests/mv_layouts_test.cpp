// Layouts on a simulated FR5 (a board in slot 1, lane 1: head M's FCL is
// M - 1): the take list, layout selection by take, the head controller's
// layout reports and what they re-establish, deferred takes, system PiP
// settings, bar queues and the layout folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "zorvixrouter/multiviewer/tests/MvFixture.h"

using namespace zorvix;
using namespace zorvix::multiviewer;
using namespace zorvix::multiviewer::testing;
using frame::testing::fr5Boards;

// Each row is level, destination, source. Destination 5 is on levels 0 and 1 (mask 3) and
// destination 6 on level 0 alone (mask 1), so 6 comes out first although it was given later.
// Source 9 is the same on both levels of destination 5 and is written once.
TEST(MvTakeList, DestinationsWithTheSameLevelsShareAnOperationInMaskOrder) {
  CJSONPtr list = makeCJSONPtr(buildTakeList({{0, 5, 9}, {1, 5, 9}, {0, 6, 3}}, 5));
  EXPECT_EQ(jsonToString(list),
            R"([{"flags":5,"level":[0],"status":[[6,[3]]]},{"flags":5,"level":[0,1],"status":[[5,[9]]]}])");
  // Levels 0 to 63 fit a 64-bit mask; 64 and -1 do not, and their destinations 4 and 5 vanish.
  // Destination 7 has source 1 on level 0 and source 2 on level 1, so both are listed in level
  // order. Level 63 sorts last, which holds only if masks are compared as unsigned numbers.
  list = makeCJSONPtr(buildTakeList({{31, 2, 4}, {63, 3, 4}, {64, 4, 4}, {-1, 5, 4}, {0, 7, 1}, {1, 7, 2}}, 5));
  EXPECT_EQ(jsonToString(list), R"([{"flags":5,"level":[0,1],"status":[[7,[1,2]]]},)"
                                R"({"flags":5,"level":[31],"status":[[2,[4]]]},)"
                                R"({"flags":5,"level":[63],"status":[[3,[4]]]}])")
      << "levels outside the mask are left out";
}

class MvLayouts : public MvFixture {
 protected:
  void SetUp() override {
    bringUpMv(sim::FrameKind::kFR5, fr5Boards());
    // The two tables must mirror each other, so both directions are filled by hand. Layout 3 is
    // the only one known at the start of each test; reports naming quad.lay use a name that is in
    // neither table.
    mv->layoutNames = {{3, "news.lay"}};
    mv->layoutIds = {{"news.lay", 3}};
  }
  // Builds the address field by field instead of parsing it, so a test can also make ports that do
  // not exist, such as head 4 or slot 10. The text has to agree with the fields, because the tests
  // look up the frame's port source by that text.
  boards::PortAddress headPort(int slot, int head) {
    boards::PortAddress p;
    boards::clearPortAddress(p);
    p.slot = slot;
    std::snprintf(p.type, sizeof p.type, "head");
    p.index = head;
    std::snprintf(p.signal, sizeof p.signal, "sdi");
    p.channel = 1;
    std::snprintf(p.text, sizeof p.text, "slot%d.head[%d].sdi.ch1", slot, head);
    return p;
  }
  // Only the id varies; the type and text say "news" for any id. The refusal of layoutPort(4)
  // therefore rests on the id being absent from the tables, not on an unknown name.
  boards::PortAddress layoutPort(int id) {
    boards::PortAddress p;
    boards::clearPortAddress(p);
    std::snprintf(p.type, sizeof p.type, "layout:news");
    p.index = id;
    std::snprintf(p.signal, sizeof p.signal, "mv");
    p.channel = 1;
    std::snprintf(p.text, sizeof p.text, "slot0.layout:news[%d].mv.ch1", id);
    return p;
  }
};

TEST_F(MvLayouts, LayoutTakeAsksTheHeadControllerOnlyForValidNewLayouts) {
  // A result of 0 means refused and 1 accepted. Head 4 is one past the three heads of a slot, and
  // slot 10 is no slot of this frame.
  EXPECT_EQ(mv->requestLayoutChange(headPort(1, 4), layoutPort(3)), 0);
  EXPECT_EQ(mv->requestLayoutChange(headPort(10, 1), layoutPort(3)), 0);
  EXPECT_EQ(mv->requestLayoutChange(headPort(1, 1), layoutPort(4)), 0) << "unknown layout";
  // Other SDI outputs of the slot, numbered as its heads are: a monitor
  // output and a PiP of head 1. Neither is a head, so no head changes.
  for (const char* type : {"out", "head1-pip"}) {
    boards::PortAddress other = headPort(1, 1);
    std::snprintf(other.type, sizeof other.type, "%s", type);
    std::snprintf(other.text, sizeof other.text, "slot1.%s[1].sdi.ch1", type);
    EXPECT_EQ(mv->requestLayoutChange(other, layoutPort(3)), 0) << type;
    EXPECT_EQ(frame->getPortSource(other.text), "") << type;
  }
  // One check for all five refusals above: nothing has drained the client since bring-up, so a
  // message from any of them would show here.
  EXPECT_TRUE(client.take().empty());

  ASSERT_EQ(mv->requestLayoutChange(headPort(1, 1), layoutPort(3)), 1);
  auto sent = client.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "mv");
  EXPECT_NE(sent[0].body.find(R"("param":{"head_layout":[{"head":"slot1.head1","layout_id":3}]})"), std::string::npos)
      << sent[0].body;
  EXPECT_EQ(frame->getPortSource("slot1.head[1].sdi.ch1"), "slot0.layout:news[3].mv.ch1");

  // Set by hand in place of the head controller's report. The same take still counts as accepted
  // and returns 1, but no second request goes out.
  mv->mvHeads["slot1.head1"].layoutId = 3;
  EXPECT_EQ(mv->requestLayoutChange(headPort(1, 1), layoutPort(3)), 1);
  EXPECT_TRUE(client.take().empty()) << "the head shows that layout already";
}

TEST_F(MvLayouts, LayoutReportBuildsTheHeadAndMarksItsPipsOnce) {
  // PiP 50 is not in the report below. Its leftover value 77 shows whether applying a layout also
  // clears the PiPs the layout does not use.
  mv->cache().setFCLXpt(0, 50, 77);
  // Of the four entries two survive. Hardware PiP 7 is filed under its layout number 3, while PiP
  // 66 gives no layout number and is filed under 66. The entry without "pip" and the bare number 5
  // are skipped without spoiling the rest.
  const std::string report = R"({"id": "slot1.head1", "layout": "news.lay", "audio_setting": 1, "force_stamp": 0,
      "pipInfo": [{"pip": 7, "layoutPipNum": 3, "scalerOffset": 0, "size": "960x540", "mode": "normal",
                   "audioBars": [{"id": 2, "channel": 1}]},
                  {"pip": 66, "mode": "normal"}, {"nopip": 1}, 5]})";
  layoutChange(report);
  ASSERT_EQ(mv->mvHeads.count("slot1.head1"), 1u);
  const MVHeadInfo& head = mv->mvHeads["slot1.head1"];
  EXPECT_EQ(head.layoutId, 3);
  EXPECT_EQ(head.meterMode, 1);
  ASSERT_EQ(head.pips.size(), 2u);
  EXPECT_EQ(head.pips.at(3).hwPip, 7);
  EXPECT_EQ(head.pips.at(3).bars, (std::map<int, int>{{2, 1}}));
  EXPECT_EQ(head.pips.at(66).scalerOffset, 518) << "no offset given: a high PiP gets the high offset";
  // The key carries the layout number 3, not the hardware number 7, whereas the "used" marks below
  // go by hardware number. Mixing up the two numberings would make the check on PiP 3 fail.
  EXPECT_EQ(mv->scalerOffsets.at("slot1.head1-pip[3]"), 0);
  EXPECT_TRUE(mv->cache().isPipUsed(0, 7));
  EXPECT_TRUE(mv->cache().isPipUsed(0, 66));
  EXPECT_FALSE(mv->cache().isPipUsed(0, 3));
  EXPECT_EQ(mv->cache().xpt(0, 50), 0u) << "every PiP of the head starts from input 0";
  // The last argument is the hardware PiP number, here 1 + 6 = 7. The one before it moves with the
  // FCL: 164 for FCL 0 here, 165 for FCL 1 where head 2 is tested.
  EXPECT_EQ(boardWord(0, 0, 164, 1 + 6), 0u);

  client.take();
  layoutChange(report);
  EXPECT_TRUE(client.take().empty()) << "the same report is applied once";

  // Ids that are no head of this frame are not kept.
  layoutChange(R"({"id": "slot1.head4", "pipInfo": []})");
  layoutChange(R"({"id": "slot10.head1", "pipInfo": []})");
  layoutChange(R"({"layout": "news.lay", "pipInfo": []})");
  EXPECT_EQ(mv->mvHeads.size(), 1u);
  EXPECT_EQ(mv->lastLayoutInfo.size(), 1u);
}

// A head controller tells the layout a head shows again, unforced, when the
// heads are announced: the PiPs it uses keep the crosspoints the frame holds
// (as restored from the SRAM after a restart). A forced apply and a new
// layout start every PiP from input 0.
TEST_F(MvLayouts, AReportOfTheShownLayoutKeepsItsPipCrosspointsAndANewLayoutStartsFromZero) {
  const auto report = [](const char* head, const char* layout, int stamp, int secondPip) {
    return std::string(R"({"id": ")") + head + R"(", "layout": ")" + layout + R"(", "force_stamp": )" +
           std::to_string(stamp) + R"(, "pipInfo": [{"pip": 1, "mode": "normal"}, {"pip": )" +
           std::to_string(secondPip) + R"(, "mode": "normal"}]})";
  };
  FclXptCache& cache = mv->cache();
  // PiP 2 is in the first report and has to keep 41; PiP 9 is not and has to fall to 0, even
  // though that report is unforced.
  cache.setFCLXpt(0, 2, 41);
  cache.setFCLXpt(0, 9, 42);
  // In turn on slot1.head1 (FCL 0): PiP 1 routed to `routed`, then the report.
  const struct {
    const char* layout;
    int stamp, secondPip;
    uint32_t routed, kept;
    const char* what;
  } steps[] = {{"quad.lay", 0, 2, 40, 40, "the first report, unforced"},
               {"quad.lay", 77, 2, 41, 0, "the same layout forced"},
               {"quad.lay", 0, 2, 43, 43, "the forced report sent again unforced"},
               {"news.lay", 0, 2, 44, 0, "a new layout"},
               {"news.lay", 0, 3, 45, 0, "the same layout with other PiPs"}};
  // The steps build on each other, so their order matters: each report is judged against the one
  // before it. In the third, the stamp goes from 77 back to 0 with layout and PiPs unchanged, and
  // 43 stays. In the last, only the second PiP changes from 2 to 3, yet PiP 1 is cleared from 45
  // to 0 as well.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    cache.setFCLXpt(0, 1, step.routed);
    layoutChange(report("slot1.head1", step.layout, step.stamp, step.secondPip));
    EXPECT_EQ(cache.xpt(0, 1), step.kept);
    EXPECT_EQ(boardWord(0, 0, 164, 1), step.kept);
    if (&step == &steps[0]) {
      EXPECT_EQ(cache.xpt(0, 2), 41u);
      EXPECT_EQ(cache.xpt(0, 9), 0u) << "not a PiP of the layout";
    }
  }

  // Head 2 is FCL 1 and has had no report yet. An unforced first report kept 40 on head 1; with
  // stamp 5 the same value has to go.
  cache.setFCLXpt(1, 1, 40);
  layoutChange(report("slot1.head2", "quad.lay", 5, 2));
  EXPECT_EQ(cache.xpt(1, 1), 0u) << "a first report that was forced";
}

TEST_F(MvLayouts, SourcePipTakesItsSourceAndFollowPipsFollowUntilTheNextLayout) {
  // The place in "oid" is the level: two empty entries put the port of destination 5 on level 2,
  // while destination 6 has its port on level 0.
  loadDests(R"({"id": 5, "name": "PIP 4", "oid": ["", "", ")" + dev("slot1.head1-pip[4].sdi.ch1") + R"("]},
               {"id": 6, "name": "PIP 8", "oid": [")" + dev("slot1.head1-pip[8].sdi.ch1") + R"("]})");
  layoutChange(R"({"id": "slot1.head1", "layout": "news.lay", "pipInfo": [
      {"pip": 4, "mode": "source", "source": 9}, {"pip": 8, "mode": "follow", "dest": 12}]})");
  const MVHeadInfo& head = mv->mvHeads["slot1.head1"];
  // The key holds the level in the upper 16 bits and the destination in the lower ones: level 2
  // and destination 5 give 0x00020005, with the wanted source 9 as the value.
  EXPECT_EQ(head.defaults, (std::map<unsigned, int>{{0x00020005u, 9}}));
  EXPECT_EQ(head.follows, (std::map<int, int>{{6, 12}}));
  EXPECT_EQ(routes.getRequestedTake(2, 5), 9);
  auto sent = client.take();
  const auto takes = sentWith(sent, R"("take":)");
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_NE(takes[0].find(R"("take":[{"flags":5,"level":[2],"status":[[5,[9]]]}])"), std::string::npos) << takes[0];
  EXPECT_EQ(takes[0].find("userID"), std::string::npos);
  const auto follows = sentWith(sent, "destFollow");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_NE(follows[0].find(R"({"destFollow":[{"dest":[6],"follows":[12],"levels":[],"owner":0}]})"),
            std::string::npos)
      << follows[0];

  // PiP 8 is missing from this report, so its follow must be undone. That is sent as the same
  // destination 6 with an empty "follows" list.
  layoutChange(R"({"id": "slot1.head1", "layout": "news.lay", "pipInfo": [{"pip": 4, "mode": "normal"}]})");
  const auto removed = sentWith(client.take(), "destFollow");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_NE(removed[0].find(R"("dest":[6],"follows":[])"), std::string::npos) << removed[0];
}

// Showing a layout changes no route: PiPs whose destination holds the
// source wanted get it on the head here, with no take the route controller
// could refuse (a protect on one of them would refuse them all); only a
// source the layout asks for and its destination lacks is taken.
TEST_F(MvLayouts, ALayoutPutsRoutesHeldOnItsPipsAndTakesOnlyRouteChanges) {
  loadSources(R"({"id": 3, "name": "CAM 3", "val": [")" + dev("slot1.in[2].sdi.ch1") + R"("]},
                 {"id": 9, "name": "CAM 9", "val": [")" + dev("slot1.in[3].sdi.ch1") + R"("]})");
  loadDests(R"({"id": 5, "name": "PIP 4", "oid": [")" + dev("slot1.head1-pip[4].sdi.ch1") + R"("]},
               {"id": 6, "name": "PIP 8", "oid": [")" + dev("slot1.head1-pip[8].sdi.ch1") + R"("]},
               {"id": 7, "name": "PIP 2", "oid": [")" + dev("slot1.head1-pip[2].sdi.ch1") + R"("]})");
  // Level 0 now holds source 3 on destination 5, and source 9 on destinations 6 and 7. Against the
  // report below, only destination 7 differs from what its PiP wants: it holds 9 and the layout
  // asks for 3.
  routes.applyToRouteStatus(json(R"([{"level": [0], "status": [[5, [3]], [6, [9]], [7, [9]]]}])").get());
  const int in2 = frame->getBoard(1)->getFclInputIndex(port("slot1.in[2].sdi.ch1"), 1);
  const int in3 = frame->getBoard(1)->getFclInputIndex(port("slot1.in[3].sdi.ch1"), 1);
  // A negative index would turn into a huge unsigned number in the comparisons below, so the test
  // stops here instead of comparing nonsense.
  ASSERT_GE(in2, 0);
  ASSERT_GE(in3, 0);
  client.take();
  // The scaler offsets are given as 0 so that the crosspoints equal the plain input indexes; left
  // out, they would be chosen by the Multiviewer.
  layoutChange(R"({"id": "slot1.head1", "layout": "news.lay", "pipInfo": [
      {"pip": 4, "scalerOffset": 0, "mode": "normal"}, {"pip": 8, "scalerOffset": 0, "mode": "source", "source": 9},
      {"pip": 2, "scalerOffset": 0, "mode": "source", "source": 3}]})");
  EXPECT_EQ(mv->cache().xpt(0, 4), uint32_t(in2)) << "destination 5 holds source 3";
  EXPECT_EQ(mv->cache().xpt(0, 8), uint32_t(in3)) << "destination 6 holds the layout's source 9";
  // The PiP does not show source 9, which its destination still holds, in the meantime: it stays
  // on input 0.
  EXPECT_EQ(mv->cache().xpt(0, 2), 0u) << "until the take of source 3 comes";
  EXPECT_EQ(frame->getPortSource("slot1.head1-pip[4].sdi.ch1"), dev("slot1.in[2].sdi.ch1"));
  const auto takes = sentWith(client.take(), R"("take":)");
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_NE(takes[0].find(R"("take":[{"flags":5,"level":[0],"status":[[7,[3]]]}])"), std::string::npos) << takes[0];
  EXPECT_EQ(routes.getRequestedTake(0, 7), 3) << "pending until the route controller answers";
  // -1 stands for no pending take. Destination 6 already held source 9, so the layout's wish was
  // met without a request.
  EXPECT_EQ(routes.getRequestedTake(0, 6), -1) << "nothing asked for";
}

TEST_F(MvLayouts, LayoutPortKnownOnlyAsDestinationIsReportedInvalid) {
  loadDests(R"({"id": 40, "name": "HEAD 1", "oid": [")" + dev("slot1.head[1].sdi.ch1") + R"("]})");
  // Sets the state a layout take leaves behind: the head's output has a layout port as its source.
  // The lists know that output as destination 40, but no source has been loaded for the layout
  // port.
  frame->setPortSource("slot1.head[1].sdi.ch1", "slot0.layout:news[3].mv.ch1");
  layoutChange(R"({"id": "slot1.head1", "layout": "news.lay", "pipInfo": []})");
  const auto sent = client.take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].path, std::string("device.zorvixDevice_") + kHost);
  EXPECT_NE(sent[0].body.find(R"("param":{"slot1.head[1].sdi.ch1":"invalid"})"), std::string::npos) << sent[0].body;
}

TEST_F(MvLayouts, TakesForAHeadWithoutLayoutWaitForItsFirstLayoutOnly) {
  loadDests(R"({"id": 8, "name": "PIP", "oid": [")" + dev("slot1.head2-pip[5].sdi.ch1") + R"("]})");
  // As the router device's takes come: the output without its device, the input with it.
  boards::PortAddress in;
  ASSERT_EQ(boards::parseDevicePortPath(frame->slotNames(), dev("slot1.in[2].sdi.ch1"), in), 0);
  ASSERT_EQ(mv->routeSdiToMvPip(port("slot1.head2-pip[5].sdi.ch1"), in), 1);
  // No layout has said yet which hardware PiP layout PiP 5 is, so no crosspoint is written; the
  // take is accepted with 1 and kept under its head's name.
  EXPECT_EQ(mv->cache().xpt(1, 5), 0u);
  ASSERT_EQ(mv->deferredTakes["slot1.head2"].size(), 1u);

  const int fclInput = frame->getBoard(1)->getFclInputIndex(port("slot1.in[2].sdi.ch1"), 1);
  ASSERT_GE(fclInput, 0);
  client.take();
  layoutChange(R"({"id": "slot1.head2", "layout": "news.lay", "pipInfo": [
      {"pip": 12, "layoutPipNum": 5, "scalerOffset": 518, "mode": "normal"}]})");
  // The take named layout PiP 5, and the report maps that to hardware PiP 12. The crosspoint is
  // the board's input index plus the PiP's scaler offset, so input index 10 would give 528.
  EXPECT_EQ(mv->cache().xpt(1, 12), uint32_t(fclInput + 518));
  EXPECT_EQ(boardWord(0, 0, 165, 12), uint32_t(fclInput + 518)) << "flushed after the replay";
  auto status = sentWith(client.take(), "pipSrcStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_NE(status[0].find(R"({"headId":"slot1.head2","lane":1,"device":1,"head":2,"status":[{"pip":12,)"),
            std::string::npos)
      << status[0];

  // Cleared so that a second replay would be visible. The new stamp 5 keeps the report from being
  // dropped as a repeat of the last one.
  mv->cache().setFCLXpt(1, 12, 0);
  layoutChange(R"({"id": "slot1.head2", "layout": "news.lay", "force_stamp": 5, "pipInfo": [
      {"pip": 12, "layoutPipNum": 5, "scalerOffset": 518, "mode": "normal"}]})");
  EXPECT_EQ(mv->cache().xpt(1, 12), 0u) << "replayed once per head";
}

TEST_F(MvLayouts, SystemPipSettingsFollowAndAreUndoneByTheNext) {
  loadDests(R"({"id": 21, "name": "SYS 7", "oid": [")" + dev("slot0.pip[7].sdi.ch1") + R"("]})");
  CJSONPtr notArray = json(R"({"systemPip": 7})");
  // A marker entry: input that is not an array must leave the table alone, so the marker has to
  // survive this call and disappear with the valid array below.
  mv->sysPipDefaults[1].mode = 0;
  mv->handleSystemPipInfo(notArray.get());
  EXPECT_EQ(mv->sysPipDefaults.count(1), 1u) << "only logged";
  EXPECT_TRUE(client.take().empty());

  // The id may be a hexadecimal string, and "0x7" is filed under 7. In follow mode "source" names
  // the destination to follow, so 30 ends up in followDest and not as a source.
  CJSONPtr info = json(R"([{"systemPip": "0x7", "mode": "follow", "source": 30, "audio_setting": "logical",
                            "audioBars": [{"id": 1, "channel": 3}]}])");
  mv->handleSystemPipInfo(info.get());
  ASSERT_EQ(mv->sysPipDefaults.count(7), 1u);
  EXPECT_EQ(mv->sysPipDefaults[7].followDest, 30);
  EXPECT_EQ(mv->sysPipDefaults[7].meterMode, 1);
  EXPECT_EQ(mv->sysPipDefaults.count(1), 0u);
  auto follows = sentWith(client.take(), "destFollow");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_NE(follows[0].find(R"("dest":[21],"follows":[30])"), std::string::npos) << follows[0];

  // An empty array is valid input, unlike the object above: it replaces all settings with none,
  // which ends the follow of destination 21.
  CJSONPtr next = json(R"([])");
  mv->handleSystemPipInfo(next.get());
  follows = sentWith(client.take(), "destFollow");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_NE(follows[0].find(R"("dest":[21],"follows":[])"), std::string::npos) << follows[0];

  // Heads showing system PiPs are asked for their layouts again.
  mv->pipSysPipIds["slot1.head2-pip[4]"] = 7;
  // The request repeats the layout id stored for the head, so it is set here; the head itself is
  // found through the PiP name registered above.
  mv->mvHeads["slot1.head2"].layoutId = 3;
  mv->resendSysPipHeadLayouts();
  const auto again = sentWith(client.take(), "head_layout");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].find(R"({"head":"slot1.head2","layout_id":3})"), std::string::npos);
}

// A layout shown again gives its system PiPs their destinations' routed
// source as a newly shown one does, without a take (the route is held); a
// system PiP whose defaults give it no mode (none were announced) shows what
// its destination is routed to, one set to show a source of its own does not.
TEST_F(MvLayouts, ASystemPipShowsItsDestinationsRouteUnlessItShowsASourceOfItsOwn) {
  loadSources(R"({"id": 6, "name": "CAM 6", "val": [")" + dev("slot1.in[2].sdi.ch1") + R"("]})");
  loadDests(R"({"id": 21, "name": "SYS 7", "oid": [")" + dev("slot0.pip[7].sdi.ch1") + R"("]})");
  CJSONPtr status = json(R"([{"level": [0], "status": [[21, [6]]]}])");
  routes.applyToRouteStatus(status.get());
  const int in2 = frame->getBoard(1)->getFclInputIndex(port("slot1.in[2].sdi.ch1"), 1);
  // Strictly greater than 0, because 0 is also what a PiP without a source shows; with input 0 the
  // shown and not shown cases would look alike.
  ASSERT_GT(in2, 0);
  const auto report = [](const char* layout) {
    return std::string(R"({"id": "slot1.head1", "layout": ")") + layout +
           R"(", "pipInfo": [{"pip": 2, "systemPip": "7", "scalerOffset": 0}]})";
  };
  // The case without defaults has to come first: settings stay until the next systemPipInfo, so
  // later in the list it would run with those of the case before. The last case asks for a source
  // of its own but names none, and the PiP stays at 0.
  const struct {
    const char* defaults;  // systemPipInfo, none when null
    bool shown;
  } cases[] = {{nullptr, true}, {R"([{"systemPip": 7}])", true}, {R"([{"systemPip": 7, "mode": "normal"}])", true},
               {R"([{"systemPip": 7, "mode": "source"}])", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.defaults ? c.defaults : "no defaults");
    if (c.defaults) {
      CJSONPtr info = json(c.defaults);
      mv->handleSystemPipInfo(info.get());
    }
    // Shown, switched away, back, and away again (so that the next case starts anew).
    for (const char* layout : {"news.lay", "quad.lay", "news.lay", "quad.lay"}) {
      // Drops what the settings or the previous report sent, so the check for takes sees this
      // report's messages only.
      client.take();
      layoutChange(report(layout));
      EXPECT_TRUE(sentWith(client.take(), R"("take":)").empty()) << layout;
      EXPECT_EQ(mv->cache().xpt(0, 2), c.shown ? uint32_t(in2) : 0u) << layout;
    }
  }
}

// The arguments are lane, device, head, PiP, outputs and inputs. The second call for PiP 5
// replaces the first outright, leaving output 1 with input 12. Empty lists are still sent for PiP
// 3. Heads and PiPs come out in ascending order, so head 1 leads although it was queued last.
TEST_F(MvLayouts, BarQueuesKeepTheLastListsPerKeyAndGroupByHead) {
  mv->queueBars(1, 2, 2, 5, {1, 2}, {10, 11});
  mv->queueBars(1, 2, 2, 5, {1}, {12});
  mv->queueBars(1, 2, 2, 3, {}, {});
  mv->queueBars(1, 1, 1, 9, {4}, {0x4000});
  mv->queueBars(-1, 1, 1, 9, {4}, {0x4000});  // no lane: nothing
  mv->flushBarQueues();
  const auto sent = client.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("param":{"meters":[)"
                              R"({"lane":1,"device":1,"head":1,"pips":[{"id":9,"out":[4],"in":[16384]}]},)"
                              R"({"lane":1,"device":2,"head":2,"pips":[{"id":3,"out":[],"in":[]},{"id":5,"out":[1],"in":[12]}]}]})"),
            std::string::npos)
      << sent[0].body;
  // The first flush emptied the queue, so a second one has nothing to send.
  mv->flushBarQueues();
  EXPECT_TRUE(client.take().empty());
}

TEST_F(MvLayouts, LayoutFolderScanTakesEveryParsableLayout) {
  root.write(std::string(kLayoutDir) + "hex.lay", R"({"uuid": "0x10"})");
  root.write(std::string(kLayoutDir) + "plain.lay", R"({"uuid": 3})");  // no final newline
  root.write(std::string(kLayoutDir) + "empty.lay", "");
  root.write(std::string(kLayoutDir) + "broken.lay", "layout?");
  root.write(std::string(kLayoutDir) + "other.txt", R"({"uuid": 9})");
  root.write(std::string(kLayoutDir) + "obj.lay", R"({"uuid": {}})");
  ::testing::internal::CaptureStdout();
  mv->loadLayoutFiles();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The scan starts the table anew: id 3 was news.lay from SetUp and is now plain.lay. "0x10" is
  // read as 16. The file with another ending and the one whose "uuid" is an object add nothing.
  EXPECT_EQ(mv->layoutNames, (std::map<int, std::string>{{3, "plain.lay"}, {16, "hex.lay"}}));
  EXPECT_EQ(mv->layoutIds.at("hex.lay"), 16);
  EXPECT_NE(out.find("FAILED TO SIZE LAYOUT!!! empty.lay"), std::string::npos) << out;
  EXPECT_NE(out.find("FAILED TO PARSE LAYOUT!!!"), std::string::npos) << out;

  ASSERT_EQ(::chmod(root.path(kLayoutDir).c_str(), 0), 0);
  // Root can read the folder whatever its mode, so the unreadable case can be tested only under
  // another user.
  if (::geteuid() != 0) {
    mv->loadLayoutFiles();
    EXPECT_EQ(mv->layoutNames.size(), 2u) << "an unreadable folder keeps the tables";
  }
  ::chmod(root.path(kLayoutDir).c_str(), 0755);
  ::rename(root.path(kLayoutDir).c_str(), root.path("/gone").c_str());
  mv->loadLayoutFiles();
  EXPECT_EQ(mv->layoutNames.size(), 2u) << "a missing folder keeps the tables";

  // A list from the head controller replaces the scanned tables as a whole, so hex.lay and
  // plain.lay go. The entry with a number as its name and the one without a name are skipped, each
  // without affecting the valid entry.
  CJSONPtr list = json(R"([{"name": "a.lay", "uuid": 1}, {"name": 2, "uuid": 2}, {"uuid": 3}])");
  mv->setLayoutList(list.get());
  EXPECT_EQ(mv->layoutNames, (std::map<int, std::string>{{1, "a.lay"}}));
}
