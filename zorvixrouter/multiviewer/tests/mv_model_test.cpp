// The multiviewer model on a simulated frame: the FCL crosspoint cache with
// its SRAM words and link flush, the PiP UMD table, the head map with
// assigned outputs, the system PiP file, the head registers and GET "mv".
#include <gtest/gtest.h>

#include "zorvixrouter/multiviewer/MvNames.h"
#include "zorvixrouter/multiviewer/SystemPipsFile.h"
#include "zorvixrouter/multiviewer/tests/MvFixture.h"

using namespace zorvix;
using namespace zorvix::multiviewer;
using namespace zorvix::multiviewer::testing;
using frame::testing::fr5Boards;

namespace {

// The tests find a crosspoint on a board by adding the FCL index to this block and using the PiP
// number as the word. FCL 2, PiP 5 is therefore block 166, word 1 + 4.
constexpr uint32_t kFclFirstBlock = 164;  // link block of FCL 0's PiP words

// The result points into the tree, so the tree must outlive it. It is null when the member is
// absent, and a caller that goes on to use it has to check first.
const cJSON* member(const CJSONPtr& tree, const char* name) {
  return cJSON_GetObjectItemCaseSensitive(tree.get(), name);
}

}  // namespace

TEST_F(MvFixture, CrosspointsKeepTheirSramWordsAndOutOfRangeOnesChangeNothing) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());  // nine slots: "fcl_xpt" holds all 2700 words
  FclXptCache& cache = mv->cache();
  // FCLs count from 0 and PiPs from 1, so this is the last valid pair. Its SRAM word is 26 x 100 +
  // (100 - 1) = 2699.
  EXPECT_TRUE(cache.setFCLXpt(26, 100, 0x1234));
  EXPECT_EQ(sram->getWord("fcl_xpt", 2699), 0x1234u);
  EXPECT_EQ(cache.xpt(26, 100), 0x1234u);

  ::testing::internal::CaptureStdout();
  // Each of these calls steps just past one end of a range: FCL 0 to 26, then PiP 1 to 100. The
  // refusal shows in the return value and, for the first two, in the printed text checked below.
  EXPECT_FALSE(cache.setFCLXpt(27, 1, 7));
  EXPECT_FALSE(cache.setFCLXpt(0, 101, 7));
  EXPECT_FALSE(cache.setFCLXpt(-1, 1, 7));
  EXPECT_FALSE(cache.setFCLXpt(0, 0, 7));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("setFCLXpt error: value out of range (fcl=27, d=1"), std::string::npos) << out;
  EXPECT_NE(out.find("setFCLXpt error: value out of range (fcl=0, d=101"), std::string::npos) << out;
  // Word 2700 is where (27, 1) would land if only the sum were computed. A read past the end of
  // the block gives all ones, so this also shows that the block was not extended.
  EXPECT_EQ(sram->getWord("fcl_xpt", 2700), 0xFFFFFFFFu) << "beyond the block";
  // Without a check on the PiP itself, (0, 101) would give 0 x 100 + 100 = 100. That is a valid
  // word inside the block, so a check on the final index alone would let it through.
  EXPECT_EQ(sram->getWord("fcl_xpt", 100), 0u) << "(0, 101) must not land on FCL 1, PiP 1";
}

TEST_F(MvFixture, FlushSendsTheWholeTableWithOnlyUsedPipsAndTheBoardsGetIt) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  FclXptCache& cache = mv->cache();
  cache.reset();
  cache.setFCLXpt(2, 5, 33);
  cache.setFCLXpt(2, 6, 44);  // not used by a layout: sent as 0
  std::vector<uint32_t> words = cache.flushWords();
  // Two leading words carry the dimensions, 27 and 100, and the 27 x 100 crosspoints follow: 2 +
  // 2700 = 2702.
  ASSERT_EQ(words.size(), 2702u);
  EXPECT_EQ(words[0], 27u);
  EXPECT_EQ(words[1], 100u);
  for (size_t i = 2; i < words.size(); ++i) ASSERT_EQ(words[i], 0u) << "word " << i << " with no PiP used";

  // The value 33 stayed in the cache while its PiP was unused. Marking the PiP is enough to send
  // it, without setting the crosspoint again.
  cache.markPipUsed(2, 5);
  ASSERT_TRUE(cache.flush());
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 33u);
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 5), 0u);
  // The marks are cleared for a whole FCL at once, here FCL 2, not for a single PiP.
  cache.clearUsedPips(2);
  EXPECT_FALSE(cache.isPipUsed(2, 5));
}

TEST_F(MvFixture, ATakesFlushSendsTheTableOnlyWhenItChangedOrTheLastSendIsOld) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  FclXptCache& cache = mv->cache();
  cache.reset();
  cache.markPipUsed(2, 5);
  cache.setFCLXpt(2, 5, 33);
  // flushIfChanged() also returns true when it has nothing to send, so its result cannot tell a
  // send from a skip. The word on the board is what tells them apart in this test.
  ASSERT_TRUE(cache.flushIfChanged());
  ASSERT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 33u) << "the first flush must send";

  // The board word is cleared behind the cache's back: an unchanged table is
  // not sent again within the period, a changed one is.
  store.write({0, 0, kFclFirstBlock + 2, 1 + 4}, 0);
  ASSERT_TRUE(cache.flushIfChanged());
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 0u) << "an unchanged table went to the link again";
  cache.setFCLXpt(2, 5, 34);
  ASSERT_TRUE(cache.flushIfChanged());
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 34u) << "a changed table was not sent";

  // Past the period the table goes again, changed or not.
  store.write({0, 0, kFclFirstBlock + 2, 1 + 4}, 0);
  // With a period of zero, the previous send counts as old at once, so the test needs no waiting.
  cache.setResendAfter(std::chrono::milliseconds(0));
  ASSERT_TRUE(cache.flushIfChanged());
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 34u) << "a table last sent long ago was skipped";

  // A plain flush always sends.
  cache.setResendAfter(std::chrono::hours(1));
  // The table is unchanged and the period is now an hour, so flushIfChanged() would skip it. If
  // the word comes back, flush() looked at neither condition.
  store.write({0, 0, kFclFirstBlock + 2, 1 + 4}, 0);
  ASSERT_TRUE(cache.flush());
  EXPECT_EQ(boardWord(0, 0, kFclFirstBlock + 2, 1 + 4), 34u);
}

TEST_F(MvFixture, RestoreKeepsOnlyPlausibleInputsAndTheUmdWords) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  // With 36 inputs, a stored word is plausible as a plain input, 0 to 35, or as an input with the
  // offset 518, 518 to 518 + 35 = 553. The table tries both ends of both ranges and the first
  // value outside each end. Zero is plausible too, so it marks its PiP as used.
  const struct {
    uint32_t stored;
    bool kept;
  } cases[] = {{35, true}, {553, true}, {36, false}, {517, false}, {554, false}, {0, true}, {518, true}};
  // Word 300 + i belongs to FCL 3, PiP i + 1, because each FCL takes 100 words and PiPs count from
  // 1.
  for (uint32_t i = 0; i < std::size(cases); ++i) sram->setWord("fcl_xpt", 300 + i, cases[i].stored);
  sram->setWord("mv_pip_umd", 301, 9);
  FclXptCache& cache = mv->cache();
  cache.restore(36);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(cache.isPipUsed(3, int(i) + 1), cases[i].kept);
    // A refused word reads back as 0 and not as what SRAM holds, so an implausible input cannot
    // reach the boards through a later flush.
    EXPECT_EQ(cache.xpt(3, int(i) + 1), cases[i].kept ? cases[i].stored : 0u);
  }
  // The UMD table counts PiPs from 0, unlike the crosspoints: word 301 is umd(3, 1), whereas the
  // crosspoint word 301 is xpt(3, 2).
  EXPECT_EQ(cache.umd(3, 1), 9u);
  // After a reset, the UMD words read as unset and the used marks are gone, although restore() had
  // filled both.
  cache.reset();
  EXPECT_EQ(cache.umd(3, 1), FclXptCache::kUmdUnset);
  EXPECT_EQ(cache.umd(0, 0), 0x7FFFFFFFu);
  EXPECT_FALSE(cache.isPipUsed(3, 1));
}

TEST_F(MvFixture, PipUmdGoesByLaneHeadAndLayoutPipWithinOneToHundred) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  mv->cache().reset();
  mv->setPipUmd(2, 3, 5, 41);  // index 3 x 2 + 3 - 4 = 5, PiP index 4
  EXPECT_EQ(mv->cache().umd(5, 4), 41u);
  // The UMD word follows the same layout of 100 per index: 5 x 100 + 4 = 504.
  EXPECT_EQ(sram->getWord("mv_pip_umd", 504), 41u);
  mv->setPipUmd(2, 3, 0, 42);
  mv->setPipUmd(2, 3, 101, 43);
  // PiP 0 and PiP 101 must leave the whole row of this head alone. PiP 101 would have index 100
  // and so land on word 600, the first of the next row, which is checked after the loop.
  for (int p = 0; p < FclXptCache::kPips; ++p) {
    if (p != 4) {
      ASSERT_EQ(mv->cache().umd(5, p), FclXptCache::kUmdUnset) << p;
    }
  }
  EXPECT_EQ(mv->cache().umd(6, 0), FclXptCache::kUmdUnset) << "PiP 101 must not spill into the next index";
}

TEST_F(MvFixture, HeadMapListsThreeHeadsPerSlotAndAnEmptySlotsWithoutLane) {
  bringUpMv(sim::FrameKind::kFR2, {{4, sim::kIoBoardIdWord}});  // slot 1 (lane 4) only
  CJSONPtr map = makeCJSONPtr(mv->buildMVHeadMap());
  const cJSON* inner = member(map, "mvHeadMap");
  ASSERT_TRUE(inner) << jsonToString(map);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(inner, "frame")), "devid");
  const cJSON* heads = cJSON_GetObjectItem(inner, "heads");
  ASSERT_EQ(cJSON_GetArraySize(heads), 3 * frame->getSlotCount()) << jsonToString(map);
  // Heads are listed slot by slot, three to a slot, so item 3 is the first head of slot 2. That
  // slot has no board and is still listed, with lane and deviceOut at -1.
  const cJSON* slot2head1 = cJSON_GetArrayItem(heads, 3);
  const std::string text = jsonToString(slot2head1);
  // Comparing the whole text also fixes the order of the keys and shows that an unassigned head
  // has no "usedAsSource" member.
  EXPECT_EQ(text,
            R"({"id":"slot2.head1","name":"slot2.head1","lane":-1,"device":1,"head":1,"deviceOut":-1,"output":""})");
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(heads, 0), "lane")->valueint, 4);
}

TEST_F(MvFixture, AssignedFlexOutputIsReportedUnderSlot9AndIsTheHeadsAlone) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  mv->setAssignedOutputs({{"slot1.head1", "flex.out[3]"}, {"slot1.head2", "slot1.nothere[1]"}});
  CJSONPtr map = makeCJSONPtr(mv->buildMVHeadMap());
  const cJSON* heads = cJSON_GetObjectItem(member(map, "mvHeadMap"), "heads");
  const cJSON* head1 = cJSON_GetArrayItem(heads, 0);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(head1, "output")), "slot9.out[3]") << jsonToString(head1);
  EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItem(head1, "usedAsSource")));
  EXPECT_GE(cJSON_GetObjectItem(head1, "deviceOut")->valueint, 0);
  const cJSON* head2 = cJSON_GetArrayItem(heads, 1);
  EXPECT_EQ(cJSON_GetObjectItem(head2, "deviceOut")->valueint, -1) << "a port the board does not have";
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(head2, "output")), "");
  // The assignment is kept as it was written. Only the head map renames "flex" to "slot9".
  EXPECT_EQ(mv->headOutputs().at("slot1.head1"), "flex.out[3]");

  // flex.out[3] is frame output (9 - 1) x 16 + 2.
  ASSERT_EQ(mv->headOutputXpts(), std::set<int>{130});
  // The list of reserved outputs is empty here, so the take goes through. It gives
  // disconnectHeadOutputs() a live crosspoint to remove; without it, the check after the
  // disconnect would prove nothing.
  ASSERT_TRUE(sdiTake("flex.out[3].sdi.ch1", "slot2.in[1].sdi.ch1", {}, 0));
  ASSERT_NE(frame->getSDIXpt(130), frame::ZorvixFrame::kDisconnect);
  mv->disconnectHeadOutputs();
  EXPECT_EQ(frame->getSDIXpt(130), frame::ZorvixFrame::kDisconnect);
  // With the head outputs passed in as reserved, the call still succeeds but leaves the crosspoint
  // disconnected. A caller cannot tell from the result that this output was skipped.
  ASSERT_TRUE(sdiTake("flex.out[3].sdi.ch1", "slot2.in[1].sdi.ch1", mv->headOutputTexts(), 0));
  EXPECT_EQ(frame->getSDIXpt(130), frame::ZorvixFrame::kDisconnect) << "an unforced take onto a head's output";
}

TEST_F(MvFixture, HeadMapIsSentOnceUnchangedButAlwaysWhileNoLayoutIsKnown) {
  bringUpMv(sim::FrameKind::kFR2, {{4, sim::kIoBoardIdWord}});
  EXPECT_TRUE(mv->sendMVHeadMap());
  EXPECT_TRUE(mv->sendMVHeadMap()) << "no head has a layout yet";
  // An empty record for one head is enough to count as a known layout. From here on, the map is
  // sent only when it differs from the one sent last.
  mv->mvHeads["slot1.head1"] = MVHeadInfo{};
  EXPECT_FALSE(mv->sendMVHeadMap()) << "nothing changed";
  mv->setAssignedOutputs({{"slot1.head1", "slot1.out[3]"}});
  EXPECT_TRUE(mv->sendMVHeadMap()) << "the map changed";
  EXPECT_FALSE(mv->sendMVHeadMap());
  const auto sent = client.take();
  // The three messages are the two sent before a layout was known and the one after the
  // assignment. The calls that returned false put nothing on the wire.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].verb, unsigned(VERB_NOT));
  EXPECT_EQ(sent[0].path, "device");
  EXPECT_NE(sent[0].body.find(R"("param":{"mvHeadMap":{"frame":"devid","heads":[{"id":"slot1.head1")"), std::string::npos)
      << sent[0].body;
}

TEST_F(MvFixture, SystemPipFileAssignsValidLinesAndSkipsTheRest) {
  bringUpMv(sim::FrameKind::kFR5, fr5Boards());
  const std::string longName(300, 'x');
  // Only the first and the last line are valid. The first ends in a carriage return and a newline,
  // the last in neither, so both endings have to be accepted. The long name checks that an
  // oversized field is skipped and does not stop the lines after it.
  mv->applySystemPipLines("slot1.head2-pip[66]=7\r\n"
                          "no equals sign here\n"
                          "slot5.head1-pip[1]=8\n"     // slot above 4
                          "slot1.head4-pip[1]=9\n"     // head above 3
                          "slot1.head1-pip[26]=10\n"   // PiP between the ranges
                          "slot1.head1-pip[2]=-1\n"    // no id
                          "slot2.head3-pip[25]=99999999999\n"  // id that does not fit
                          + longName + ".head1-pip[1]=3\n"
                          "slot2.head1-pip[1]=11");    // no final newline
  EXPECT_EQ(mv->manualSysPips, (std::map<std::string, int>{{"slot1.head2-pip[66]", 7}, {"slot2.head1-pip[1]", 11}}));
  EXPECT_EQ(mv->pipSysPipIds, mv->manualSysPips);
  // The count is asserted before the entry is read because operator[] would create a missing one,
  // and the two checks below could then pass on a new record.
  ASSERT_EQ(mv->sysPipDefaults.count(7), 1u);
  EXPECT_EQ(mv->sysPipDefaults[7].mode, 0);
  EXPECT_EQ(mv->sysPipDefaults[7].source, -1);

  // From the file under the root; a missing file changes nothing.
  mv->manualSysPips.clear();
  // The map was just emptied and the file does not exist yet, so an entry here could only come
  // from a load that invented or kept something.
  mv->loadSystemPips();
  EXPECT_TRUE(mv->manualSysPips.empty());
  root.write("/root/systempips.txt", "slot3.head1-pip[65]=2\n");
  mv->loadSystemPips();
  EXPECT_EQ(mv->manualSysPips.at("slot3.head1-pip[65]"), 2);
}

TEST(MvNames, NamesParseWholeOrNotAtAll) {
  int slot = 0, head = 0, pip = 0;
  std::string name;
  EXPECT_TRUE(parseHeadId("slot3.head2", slot, head));
  // Both numbers are folded into one value: 3 x 10 + 2 = 32.
  EXPECT_EQ(slot * 10 + head, 32);
  // These lack the head number, carry a trailing character, have a letter for the slot number,
  // overflow an int and lack the dot. Each must fail as a whole instead of giving the part that
  // could be read.
  for (const char* bad : {"slot3.head", "slot3.head2x", "slotx.head1", "slot99999999999.head1", "slot3head2"})
    EXPECT_FALSE(parseHeadId(bad, slot, head)) << bad;
  // Unlike parseHeadId(), the split functions return the part before the dot as text, so a name
  // without a slot number, such as "flex", is accepted.
  EXPECT_TRUE(splitPipName("flex.head1-pip[12]", name, head, pip));
  EXPECT_EQ(name, "flex");
  EXPECT_FALSE(splitPipName(std::string(64, 's') + ".head1-pip[1]", name, head, pip)) << "longer than the field";
  EXPECT_FALSE(splitPipName("slot1.head1-pip[1", name, head, pip));
  EXPECT_TRUE(splitHeadName("slot3.head2", name, head));
  EXPECT_FALSE(splitHeadName(".head2", name, head));
}

TEST_F(MvFixture, HeadRegisterCarriesEnableFormatAndSlotReference) {
  bringUpMv(sim::FrameKind::kFR2, {{4, sim::kIoBoardIdWord}, {2, sim::kIoBoardIdWord}});  // slots 1 and 3
  slotRefs["slot3"] = 1;
  mv->writeMVHeadFormat("slot3.head2", 2);
  // Bit 0 is the enable, 0x10 comes from the slot reference 1, and format 2 adds 0x1000, giving
  // 0x1011. Format 1 adds nothing beyond the enable. Format 0 clears the enable but keeps the
  // reference, which leaves 0x10.
  EXPECT_EQ(boardWord(2, 1, 80, 1), 0x1011u);
  mv->writeMVHeadFormat("slot3.head1", 1);
  EXPECT_EQ(boardWord(2, 0, 80, 1), 0x11u);
  mv->writeMVHeadFormat("slot3.head3", 0);
  EXPECT_EQ(boardWord(2, 2, 80, 1), 0x10u);

  // Start-up: described formats, 1 when none; slots without a lane are left alone.
  headFormats["slot1.head3"] = 2;
  mv->enableHeads();
  // Slot 1 has no reference, so 0x10 is absent: format 2 gives 0x1001, and the default format 1
  // gives 0x1.
  EXPECT_EQ(boardWord(4, 2, 80, 1), 0x1001u);
  EXPECT_EQ(boardWord(4, 0, 80, 1), 0x1u);
  // This head was switched off with format 0 above. enableHeads() finds no described format for it
  // and turns it on again with format 1, so 0x10 becomes 0x11.
  EXPECT_EQ(boardWord(2, 2, 80, 1), 0x11u);
}

TEST_F(MvFixture, GetMvAnswersEachListInRequestOrderAndNothingWithoutParam) {
  bringUpMv(sim::FrameKind::kFR2, {{4, sim::kIoBoardIdWord}});
  logical::LogicalLists lists(frame->slotNames(), "zorvixDevice_0011223344ff");
  lists.updateLogicalSources(json(R"({"param": {"logicalSources": {"logicalSource": [
      {"id": 4, "name": "CAM 4", "val": ["zorvixDevice_0011223344ff.slot1.in[2].sdi.ch1"]}]}}})").get());
  lists.updateLogicalDests(json(R"({"param": {"logicalDests": {"logicalDest": [
      {"id": 9, "name": "MON 9", "oid": ["zorvixDevice_0011223344ff.slot1.out[2].sdi.ch1"]}]}}})").get());
  mv->attachLists(&lists);

  // The request mixes two known names with an unknown one and a number. The last two are passed
  // over without an error, and the answers follow the order of the request, destinations first.
  TolkInternalMessage request(VERB_GET, "mv",
                              cJSON_Parse(R"({"param":{"objectName":["sdiDestinations","unknown",7,"sdiSources"]}})"));
  MessageList responses;
  ASSERT_TRUE(mv->handleMvGET(request, responses));
  ASSERT_EQ(responses.size(), 2u);
  const std::string first = jsonToString(responses[0]->getBody()), second = jsonToString(responses[1]->getBody());
  EXPECT_NE(first.find(R"("sdiDestinations":[{"id":9,"name":"MON 9"}])"), std::string::npos) << first;
  EXPECT_NE(second.find(R"("sdiSources":[{"id":4,"name":"CAM 4"}])"), std::string::npos) << second;
  EXPECT_NE(first.find("200"), std::string::npos);

  // With no param, no objectName or only unknown names, the handler returns false and must leave
  // the response list empty.
  for (const char* body : {R"({})", R"({"param":{}})", R"({"param":{"objectName":["x"]}})"}) {
    TolkInternalMessage other(VERB_GET, "mv", cJSON_Parse(body));
    MessageList none;
    EXPECT_FALSE(mv->handleMvGET(other, none)) << body;
    EXPECT_TRUE(none.empty());
  }
}
