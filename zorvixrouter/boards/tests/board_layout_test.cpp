// The I/O boards without a link: board records, name maps, the index
// arithmetic that places ports in the frame's tables, mux bits, cable-driver
// queues and the notification bodies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/SdiPortIndexes.h"
#include "zorvixrouter/boards/SlotNameTable.h"
#include "zorvixrouter/boards/SlotNotifications.h"
#include "zorvixrouter/boards/ZorvixHDIO.h"
#include "zorvixrouter/boards/ZorvixKelpa.h"
#include "zorvixrouter/boards/ZorvixSFP.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"

namespace zorvix::boards {
namespace {

using testing::MemoryDescription;
using testing::RecordingSink;

// A port record of slot `slot`, e.g. port(3, "AUXB-out", 1).
PortAddress port(int slot, const char* type, int index, int channel = 1) {
  // Clearing first gives the fields not set here a defined value. snprintf then cuts a long type
  // to the size of its field and still ends it with a zero.
  PortAddress a;
  clearPortAddress(a);
  a.slot = slot;
  std::snprintf(a.type, sizeof a.type, "%s", type);
  a.index = index;
  a.channel = channel;
  return a;
}

// There is no link and no delay writer, so these tests must stay with calls that need neither. The
// services point at members of the fixture, while each board is a local of its test and is gone
// before them. The description knows only "slot3"; boards built for other slots get its fallback
// answers.
class Boards : public ::testing::Test {
 protected:
  MemoryDescription description;
  RecordingSink sink;
  BoardServices services{&description, nullptr, &sink, nullptr};
};

// The HDIO and SFP revisions match the low 16 bits of the constructor's word: 0x10B10005 gives 5
// and 0x5F910102 gives 0x102. The Kelpa does not pass those bits on unchanged, since a word ending
// in 0007 gives 1011.
TEST_F(Boards, RecordsOfTheThreeKinds) {
  ZorvixHDIO hd(3, 3, "slot3", 0x10B10005, services);
  ZorvixSFP sfp(4, 4, "slot4", 0x5F910102, services);
  ZorvixKelpa kelpa(5, 5, "slot5", 0xED010007, services);
  EXPECT_EQ(hd.getBoardType(), 1);
  EXPECT_EQ(hd.getBoardTypeName(), "hdbnc-io");
  EXPECT_EQ(hd.getRevision(), 5u);
  EXPECT_EQ(sfp.getBoardType(), 4);
  EXPECT_EQ(sfp.getBoardTypeName(), "sfp-io");
  EXPECT_EQ(sfp.getRevision(), 0x102u);
  EXPECT_EQ(kelpa.getBoardType(), 3);
  EXPECT_EQ(kelpa.getBoardTypeName(), "MXVR");
  EXPECT_EQ(kelpa.getRevision(), 1011u);
  // The element type is spelled out because the three addresses have different types, and a bare
  // braced list could not be deduced to the common base.
  for (ZorvixIOB* board : std::initializer_list<ZorvixIOB*>{&hd, &sfp, &kelpa}) {
    EXPECT_EQ(board->getHeadCount(), 3u);
    EXPECT_EQ(board->getAuxAMuxPosition(), 17);
    EXPECT_EQ(board->getAuxBMuxPosition(), 16);
    EXPECT_EQ(board->mapPortIndex(7), 7);
    EXPECT_FALSE(board->isStreamBoard());
    EXPECT_TRUE(board->isReady());
    EXPECT_EQ(board->applyPortStatusJSON(nullptr), -1);
  }
  EXPECT_EQ(hd.getPortsPerDevice(), 6);
  EXPECT_EQ(kelpa.getPortsPerDevice(), 18);
  EXPECT_EQ(kelpa.getDeviceCount(), 1);

  // Each kind of board names its status array differently. The array must be there even when it is
  // empty, as it is here without a link.
  const char* arrays[3] = {"io_port", "ip_port", "vp_port"};
  ZorvixIOB* boards[3] = {&hd, &sfp, &kelpa};
  for (int i = 0; i < 3; ++i) {
    CJSONPtr json(cJSON_CreateObject());
    boards[i]->addPortStatusJSON(0, json.get());
    EXPECT_EQ(jsonToString(json.get()), std::string("{\"") + arrays[i] + "\":[]}");
  }
}

// A position counts along the device's row of ports: out[10] opens the row of device 1, and in[11]
// ends that of device 2. A lookup by name is the inverse, so in[5] gives device 1, position 5.
TEST_F(Boards, NameMapsFollowTheDevicePositionsAndNeverGrow) {
  ZorvixHDIO hd(3, 3, "slot3", 0, services);
  const char* device0[] = {"out[4]", "out[3]", "out[2]", "out[1]", "AUXB-out[1]", "AUXA-out[1]"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(hd.getOutputPortName(0, i), device0[i]);
  EXPECT_EQ(hd.getOutputPortName(1, 0), "out[10]");
  EXPECT_EQ(hd.getInputPortName(2, 5), "in[11]");
  EXPECT_EQ(hd.getInputPortIndex("in[5]"), 5);
  EXPECT_EQ(hd.getInputPortDevice("in[5]"), 1);
  EXPECT_EQ(hd.getOutputPortDevice("AUXA-out[1]"), 0);
  EXPECT_EQ(hd.getOutputPortIndex("AUXA-out[1]"), 5);
  // Unknown names and positions: the neutral answer, and the maps stay as built.
  for (const char* name : {"in[17]", "in[0]", "out[5]x", ""}) {
    // The whole name has to match, so "out[5]x" is unknown although out[5] exists. A lookup that
    // inserted missing names would change later answers, which is why the counts are checked after
    // these calls.
    EXPECT_EQ(hd.getInputPortIndex(name), -1) << name;
    EXPECT_EQ(hd.getInputPortDevice(name), -1) << name;
    EXPECT_EQ(hd.getOutputPortIndex(name), -1) << name;
  }
  EXPECT_EQ(hd.getInputPortCount(1), 6);
  EXPECT_EQ(hd.getInputPortCount(3), 0);
  // Device 3 and position 6 are each one past the end, and a negative device must be refused as
  // well.
  EXPECT_EQ(hd.getOutputPortName(3, 0), "");
  EXPECT_EQ(hd.getOutputPortName(0, 6), "");
  EXPECT_EQ(hd.getOutputPortName(-1, 0), "");

  // The Kelpa has a single device with 18 positions. The AUX ports come first, so out[n] and in[n]
  // sit at position n + 1, which puts in[16] at 17.
  ZorvixKelpa kelpa(5, 5, "slot5", 0, services);
  EXPECT_EQ(kelpa.getOutputPortName(0, 0), "AUXA-out[1]");
  EXPECT_EQ(kelpa.getOutputPortName(0, 1), "AUXB-out[1]");
  EXPECT_EQ(kelpa.getOutputPortName(0, 2), "out[1]");
  EXPECT_EQ(kelpa.getInputPortName(0, 17), "in[16]");
  EXPECT_EQ(kelpa.getInputPortCount(0), 18);
}

TEST_F(Boards, RegisterAddressesOfOutputs) {
  ZorvixHDIO hd(3, 3, "slot3", 0, services);
  // The value -7 is no valid answer, so it shows whether a call wrote its output arguments.
  int device = -7;
  int index = -7;
  ASSERT_TRUE(hd.getPortFPGAAddress("out[11]", device, index));
  EXPECT_EQ(device, 2);
  EXPECT_EQ(index, 5);
  ASSERT_TRUE(hd.getPortFPGAAddress("AUXB-out[1]", device, index));
  EXPECT_EQ(device, 0);
  EXPECT_EQ(index, 4);

  // Each Kelpa output has a register of its own: its name-map position.
  ZorvixKelpa kelpa(5, 5, "slot5", 0, services);
  // Follows the n + 1 rule of the Kelpa's name map: out[10] is register 11.
  ASSERT_TRUE(kelpa.getPortFPGAAddress("out[10]", device, index));
  EXPECT_EQ(device, 0);
  EXPECT_EQ(index, 11);

  // A bus-supplied name is logged as text, not taken as a format.
  testkit::LogCapture log;
  // Set back to -7 because the successful calls above have overwritten both; a refused name must
  // leave them alone.
  device = index = -7;
  EXPECT_FALSE(hd.getPortFPGAAddress("in[%s%n%x]", device, index));
  EXPECT_EQ(device, -7);
  EXPECT_EQ(index, -7);
  EXPECT_TRUE(log.contains(
      "msg : Tried to access invalid entryin[%s%n%x]in mPortNameFPGAAddrMap. This is probably a bug."));
}

// With 9 slots of 16 ports, a plain port lands at (slot - 1) * 16 + port - 1, so slot 2 port 1
// gives 16. Inputs and outputs are numbered alike. The AUX entries follow from 144, two for each
// slot with AUXA first: slot 3 has 144 + 2 * 2 = 148 for AUXA and 149 for AUXB.
TEST(SdiPortIndexes, CrosspointFclAudioAndMeterIndexes) {
  bool valid = false;
  EXPECT_EQ(sdiXptIndex(port(3, "AUXB-out", 1), 9, valid), 149);
  EXPECT_TRUE(valid);
  EXPECT_EQ(sdiXptIndex(port(3, "AUXA-in", 1), 9, valid), 148);
  EXPECT_EQ(sdiXptIndex(port(1, "out", 16), 9, valid), 15);
  EXPECT_EQ(sdiXptIndex(port(2, "in", 1), 9, valid), 16);
  // Port numbers beyond the slot's 16 (or an AUX port other than 1) and
  // slots beyond the frame would land on another port's entry.
  for (const PortAddress& bad : {port(3, "out", 0), port(3, "out", 17), port(3, "AUXA-out", 2), port(0, "in", 1),
                                 port(10, "in", 1), port(3, "mixer-in", 1), port(3, "layout:x", 1)}) {
    // Set to true before each call, so the check below proves that the function itself cleared it.
    valid = true;
    EXPECT_EQ(sdiXptIndex(bad, 9, valid), -1) << bad.type << bad.index << " slot " << bad.slot;
    EXPECT_FALSE(valid);
  }

  // Here the inputs run backwards: in[n] is at 35 - n, from 34 for in[1] down to 19 for in[16],
  // with AUXB at 35 and AUXA at 36. Index 0 means disconnect, so a port that cannot be placed has
  // to answer -1 and not 0.
  EXPECT_EQ(fclInputIndex(port(3, "in", 1), 2), 34);
  EXPECT_EQ(fclInputIndex(port(3, "in", 16), 2), 19);
  EXPECT_EQ(fclInputIndex(port(3, "AUXB-in", 1), 2), 35);
  EXPECT_EQ(fclInputIndex(port(3, "AUXA-in", 1), 2), 36);
  EXPECT_EQ(fclInputIndex(port(0, "disconnect", 0), 2), 0);
  EXPECT_EQ(fclInputIndex(port(3, "in", 17), 2), -1);
  EXPECT_EQ(fclInputIndex(port(3, "in", 0), 2), -1);
  EXPECT_EQ(fclInputIndex(port(3, "out", 1), 2), -1);
  EXPECT_EQ(fclInputIndex(port(3, "AUXA-in", 2), 2), -1);

  // The three heads take 3, 4 and 5 here. Head 3 would run on to 6, past the block, so it is
  // refused.
  EXPECT_EQ(fclHeadIndex(2, 0), 3);
  EXPECT_EQ(fclHeadIndex(2, 2), 5);
  EXPECT_EQ(fclHeadIndex(2, 3), -1);
  EXPECT_EQ(fclHeadIndex(2, -1), -1);

  // The base is the port's first audio channel. Plain ports run backwards in steps of 16, (16 - n)
  // * 16, so in[16] is 0 and out[1] is 240. The 64 channels of AUXB follow at 256 and those of
  // AUXA at 320.
  EXPECT_EQ(audioBase(port(3, "in", 16)), 0);
  EXPECT_EQ(audioBase(port(3, "out", 1)), 240);
  EXPECT_EQ(audioBase(port(3, "AUXB-in", 1)), 256);
  EXPECT_EQ(audioBase(port(3, "AUXA-out", 1)), 320);
  EXPECT_EQ(audioBase(port(3, "out", 17)), -1);
  EXPECT_EQ(audioBase(port(3, "sdi", 1)), -1);

  // With true as the last argument, meters count channel pairs, so the audio base is halved. For
  // out[1], channel 3: 240 / 2 = 120, plus 1 for the second pair, plus 192 because the first
  // argument is 2, which makes 313. AUXA channel 64 gives 160 + 31 = 191, the last of the first
  // 192.
  EXPECT_EQ(audioMeterIndex(2, port(3, "out", 1, 3), true), 313);
  EXPECT_EQ(audioMeterIndex(1, port(3, "in", 16, 1), false), 1);
  EXPECT_EQ(audioMeterIndex(1, port(3, "AUXA-in", 1, 64), true), 160 + 31);
  EXPECT_EQ(audioMeterIndex(1, port(3, "AUXB-in", 1, 1), true), 128);
  EXPECT_EQ(audioMeterIndex(0, port(3, "out", 1, 3), true), -1);
  EXPECT_EQ(audioMeterIndex(2, port(3, "out", 1, 0), true), -1);
  // Channel 17 is refused on a plain port, which has 16 channels, while the AUX ports above go up
  // to 64.
  EXPECT_EQ(audioMeterIndex(2, port(3, "out", 1, 17), true), -1);
  EXPECT_EQ(audioMeterIndex(2, port(3, "out", 0, 1), true), -1);
}

TEST_F(Boards, FclHeadIndexPrintsTheBoardClass) {
  ZorvixSFP sfp(2, 2, "slot2", 0, services);
  ZorvixKelpa kelpa(2, 2, "slot2", 0, services);
  ::testing::internal::CaptureStdout();
  // The calls must run while stdout is captured, since the printed line is compared as a whole,
  // with its class name and result.
  EXPECT_EQ(sfp.GetFCLIdx(2, 1), 4);
  EXPECT_EQ(kelpa.GetFCLIdx(2, 7), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ZorvixSFP::GetFCLIdx(lane=2, headIdx=1) -> return 4\n"
            "ZorvixKelpa::GetFCLIdx(lane=2, headIdx=7) -> return -1\n");
  bool valid = false;
  // The board methods must agree with the free functions: the same ports gave 149, 34 and 240 in
  // the test above.
  EXPECT_EQ(kelpa.GetSDIXptIO(port(3, "AUXB-out", 1), 9, valid), 149);
  EXPECT_EQ(kelpa.getFclInputIndex(port(3, "in", 1), 2), 34);
  EXPECT_EQ(kelpa.getAudioBase(port(3, "out", 1)), 240);
}

// A position is first turned into a port, then into its device and place there, and the bit is
// device * 8 + place. Position 5 is out[11], on device 2 at place 5, so bit 21. Position 17 is
// AUXA-out, on device 0 at place 5, so bit 5.
TEST_F(Boards, MuxPositionsSetTheirDeviceBits) {
  ZorvixHDIO hd(3, 3, "slot3", 0, services);
  testkit::LogCapture log;
  struct Case {
    int position;
    uint32_t bit;
  };
  // out[n] is position 16 - n; AUXB-out 16, AUXA-out 17.
  for (const Case& c : {Case{15, 3}, Case{5, 21}, Case{17, 5}, Case{16, 4}, Case{6, 8}, Case{0, 16}}) {
    EXPECT_FALSE(hd.isAudioMuxEnabled(c.position));
    hd.setAudioMux(3, c.position, true);
    EXPECT_EQ(hd.muxBits(), 1u << c.bit) << c.position;
    // Only this case's bit is compared, because the loop does not reset the changed mask and
    // earlier cases may have left theirs set.
    EXPECT_EQ(hd.muxChangedMask() & (1u << c.bit), 1u << c.bit);
    EXPECT_TRUE(hd.isAudioMuxEnabled(c.position));
    hd.setAudioMux(3, c.position, false);
    EXPECT_EQ(hd.muxBits(), 0u);
  }
  EXPECT_TRUE(log.contains("zmix : MUX: slot=3, port=5 -- dev=2, inst=5 bit=21 en=Y"));
  EXPECT_TRUE(log.contains("zmix : MUX: slot=3, port=5 -- dev=2, inst=5 bit=21 en=N"));
  // Taken after the valid cases, so the check below shows that positions outside 0 to 17 mark
  // nothing as changed.
  const uint32_t changed = hd.muxChangedMask();
  for (int bad : {-1, 18, 100}) {
    hd.setAudioMux(3, bad, true);
    EXPECT_FALSE(hd.isAudioMuxEnabled(bad));
  }
  EXPECT_EQ(hd.muxBits(), 0u);
  EXPECT_EQ(hd.muxChangedMask(), changed);

  ZorvixKelpa kelpa(5, 5, "slot5", 0, services);
  // Position 15 is valid on the HDIO, but on the Kelpa the call sets no bit.
  kelpa.setAudioMux(5, 15, true);
  EXPECT_FALSE(kelpa.isAudioMuxEnabled(15));
  EXPECT_EQ(kelpa.muxBits(), 0u);
}

// The queue maps a driver to 1 for mute or 0 for unmute, and separately remembers which outputs it
// muted. That memory decides whether a later connection queues an unmute at all.
TEST(CableDriverQueue, MutesOnDisconnectAndUnmutesOnlyWhatWasMuted) {
  CableDriverQueue queue;
  ::testing::internal::CaptureStdout();
  queue.request(3, 7, 40, 13, false, "slot3.out[3]");  // never muted: nothing
  EXPECT_TRUE(queue.pending().empty());
  queue.request(3, CableDriverQueue::kDisconnect, 40, 0x30D, false, "slot3.out[3]");  // the low byte: driver 13
  queue.request(3, CableDriverQueue::kDisconnect, 41, 2, true, "slot3.out[14]");      // a multiviewer output
  // The multiviewer output is queued as unmuted in spite of the disconnect and is not remembered
  // as muted.
  EXPECT_EQ(queue.pending(), (std::map<int, int>{{2, 0}, {13, 1}}));
  EXPECT_TRUE(queue.isMuted(40));
  EXPECT_FALSE(queue.isMuted(41));
  // Clearing drops only the pending entries. Output 40 is still remembered as muted, and the
  // unmute checked next depends on that.
  queue.clear();
  // Input 255 is a real input of a 288-input frame: it unmutes.
  queue.request(3, 255, 40, 13, false, "slot3.out[3]");
  EXPECT_EQ(queue.pending(), (std::map<int, int>{{13, 0}}));
  EXPECT_FALSE(queue.isMuted(40));
  // Drivers beyond the board's 18 are not queued.
  queue.clear();
  // Drivers run from 0 to 17, so 18 is the first one refused; the low byte of -1 is 255, which is
  // also out of range.
  queue.request(3, CableDriverQueue::kDisconnect, 42, 18, false, "x");
  queue.request(3, CableDriverQueue::kDisconnect, 43, 0xFF, false, "x");
  queue.request(3, CableDriverQueue::kDisconnect, 44, -1, false, "x");
  EXPECT_TRUE(queue.pending().empty());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("CD MUTE: slot3.out[3] output 40 slot 3 port 13)\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("CD MUTE: slot3.out[14] output is an MV - IGNORE MUTE\n"), std::string::npos);
  EXPECT_NE(printed.find("CD UNMUTE: slot3.out[3] output 40 slot 3 port 13\n"), std::string::npos);
}

// The port number in the oid is the index passed in, not the one in the name: in[5] is sent with 4
// and AUXA-in[1] with 16. The slot forms leave the oid empty. Since the printed text is compared,
// the order of the members counts, and so do unquoted numbers and escaped quotes.
TEST(SlotNotifications, BodiesOfPortAndSlotParameters) {
  EXPECT_EQ(jsonToString(portNumberNotification(3, 4, "slot3.in[5]", "signal_presence", 1).get()),
            R"({"deviceSlot":{"oid":"params.frameslots.3.ports.4.signal_presence","oidParam":"signal_presence",)"
            R"("id":"slot3.in[5]","data":1}})");
  EXPECT_EQ(jsonToString(portStringNotification(12, 16, "slot12.AUXA-in[1]", "video_signal", "1080i 50").get()),
            R"({"deviceSlot":{"oid":"params.frameslots.12.ports.16.video_signal","oidParam":"video_signal",)"
            R"("id":"slot12.AUXA-in[1]","data":"1080i 50"}})");
  EXPECT_EQ(jsonToString(slotNumberNotification("slot3.out[4]", "lsync_locked", 0).get()),
            R"({"deviceSlot":{"oid":"","oidParam":"lsync_locked","id":"slot3.out[4]","data":0}})");
  EXPECT_EQ(jsonToString(slotStringNotification("slot3.in[1].audio.ch2", "signal", "PCM \"x\"").get()),
            R"({"deviceSlot":{"oid":"","oidParam":"signal","id":"slot3.in[1].audio.ch2","data":"PCM \"x\""}})");
}

TEST_F(Boards, RelayedNotificationsReachTheInstalledFunction) {
  ZorvixHDIO hd(3, 3, "slot3", 0, services);
  testkit::LogCapture log;
  hd.relayNotification(5);  // none installed: only the log line
  int got = 0;
  // The function keeps a reference to got, which is destroyed before hd, so nothing may be relayed
  // once the test body ends.
  hd.setNotifyCallback([&got](int v) { got = v; });
  hd.relayNotification(9);
  EXPECT_EQ(got, 9);
  EXPECT_TRUE(log.contains("msg : sending callback up to Frame, up to ZorvixManager"));
}

TEST(LogTagged, LongTextsGoOutInPiecesOfAHundred) {
  testkit::LogCapture log;
  logTagged("zmix", "%s\n", std::string(250, 'a').c_str());
  logTagged("msg", "short %d", 7);
  const auto lines = log.lines();
  // 250 letters make pieces of 100, 100 and 50, each with the tag in front; the short message is
  // the fourth line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("zmix : " + std::string(100, 'a')), std::string::npos);
  EXPECT_EQ(lines[0].find(std::string(101, 'a')), std::string::npos);
  EXPECT_NE(lines[2].find("zmix : " + std::string(50, 'a')), std::string::npos);
  EXPECT_NE(lines[3].find("msg : short 7"), std::string::npos);
  // Longer than the line formatted on the stack: nothing is cut.
  log.clear();
  logTagged("zmix", "%s|%s", std::string(600, 'b').c_str(), "end");
  const auto longLines = log.lines();
  // 600 letters and "|end" make 604 characters: six full pieces and a seventh with the last four.
  ASSERT_EQ(longLines.size(), 7u);
  EXPECT_NE(longLines[6].find("zmix : |end"), std::string::npos);
}

// The names are matched as listed, not by line count alone: "576i" counts without a rate, but
// "576p" does not.
TEST(ZorvixIOB, StandardDefinitionFormats) {
  for (const char* sd : {"No Signal", "480i 59.94", "480i 60", "480p 59.94", "576i", "576i 50", "576p 50"}) {
    EXPECT_TRUE(ZorvixIOB::isSDOrNoSignal(sd)) << sd;
  }
  for (const char* hd : {"1080i 50", "720p 60", "", "576p"}) EXPECT_FALSE(ZorvixIOB::isSDOrNoSignal(hd)) << hd;
}

}  // namespace
}  // namespace zorvix::boards
