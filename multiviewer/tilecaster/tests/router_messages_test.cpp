// The router's messages in-process, frames handed to the reception as the
// bus gives them (the test plays zorvixrouter, Switchboard and the web
// application): the hub lines they cause, the layouts they show, the tally
// colours and label texts they put on a head (a recording link), and the
// caption boxes they subscribe.
#include "multiviewer/tilecaster/RouterMessages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/CaptionBoxes.h"
#include "multiviewer/tilecaster/HeadPlanes.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/Tallies.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/PixelFormat.h"
#include "multiviewer/tilecaster/render/testing/FontRoot.h"
#include "multiviewer/tilecaster/testing/ControllerRig.h"
#include "platform/testing/ScratchRoot.h"

namespace router_messages_test {

using namespace tilecaster;
using zorvix::cardtest::RecordingLink;
using zorvix::cardtest::Transfer;
using zorvix::testkit::LogCapture;


// The header array and the body are separated by a newline. param is pasted in as it is, so it
// must already be valid JSON: frame("NOT", "mv", "{}") ends in {"param":{}}.
std::string frame(const std::string& verb, const std::string& path, const std::string& param) {
  return "[\"" + verb + "\",\"" + path + "\",100,0,0]\n{\"param\":" + param + "}";
}

// Messages go in through receive() and act on the one global controller state, mvc(). Their
// effects come out in three places: the hub socket, the bus socket and the register writes that
// link_ records. A test usually calls show() to put a layout on a head, which also empties all
// three, then sends a message and reads what it caused. Reading the hub or the bus uses up what
// was read, so a second read sees only what came later.
class RouterMessages : public ::testing::Test {
 protected:
  // The reset comes before any field is set, because mvc() outlives a test and would otherwise
  // carry the last one's heads, layouts and settings into this one.
  void SetUp() override {
    log_open("tctest", 0, LOG_LOCAL6, 7);
    ASSERT_TRUE(fonts_.ok()) << "Bitstream Vera fonts missing";
    mvc_reset();
    mvrender::ddr_map_init();
    link_.skipPauses();
    ASSERT_TRUE(rig_.open(true, false));
    busPeer_ = tilecaster::testing::SocketPeer(rig_.busPeer());
    // The peers are the far ends of the controller's sockets, so they can be taken only once the
    // rig is open.
    hubPeer_ = tilecaster::testing::SocketPeer(rig_.hubPeer());
    // State 4 lets the messages of these tests through; the first test lowers it to 2 to see one
    // dropped.
    mvc().bus.state = 4;
    mvc().bus.system_ready = true;
    mvc().frame_type = 1;
    // The number of slots decides how slot names map to lanes: with two slots, lane 1 is slot 2,
    // so head 0 is slot2.head1.
    mvc().slots = 2;
    mvc().peers.card_address = "10.0.0.5";
    mvc().mvg.applied.scaler_a = 8;  // 960x540
    mvc().mvg.applied.scaler_b = 4;  // 480x270
    // Two lanes of six heads: lane L begins at head (L - 1) * 6, and each of its three devices has
    // two heads.
    for (int h = 0; h < 12; ++h) mvc().mvl[h].present = 1;
    mvc().mvl[0].used_as_source = true;
    tilecaster::testing::copy_layout_fixtures(fonts_.root().path(kLayoutDir));
    // The fixtures must be in place before the scan, which gives the layouts the numbers used
    // below, such as 16 for quad.lay and 20 for sixteen.lay.
    layout_dir_scan(mvc().layouts);
    link_.script(1, 0, 5, 783, {0x410});
  }
  // The caption engine and the registrar are global too. A registrar may hold a pointer to the
  // fixture that set it, so it is dropped here, before that fixture is destroyed.
  void TearDown() override {
    captions_use(nullptr);
    captions_set_registrar({});
    rig_.close();
  }

  void receive(const std::string& text) {
    // A message arrives as its length in decimal, a colon and the text. The length counts header,
    // newline and body but not the prefix itself.
    const std::string whole = std::to_string(text.size()) + ":" + text;
    bus_msg_header header;
    mv_ctrl_recv_message(mvc().bus, &header, whole.c_str(), static_cast<int>(whole.size()));
  }
  // The hub lines sent since the last call.
  std::string hubLines() {
    // The marker follows everything already sent on the same socket, so what precedes it is
    // complete. Silence therefore shows as an empty string at once instead of as a wait that runs
    // out.
    hub_send("marker\n");
    return hubPeer_.until("marker\n");
  }
  // The bus frames sent since the last call.
  std::string busFrames() {
    // The same device as in hubLines(), with a GET for an object named marker as the last frame.
    bus_send_get(mvc().bus, mvc().ev_comm, "marker", "marker");
    std::string frames = busPeer_.until("[\"marker\"]}};");
    // This cuts the marker's frame from its header on, which leaves its length prefix, digits and
    // a colon, at the end. The loop strips that as well and stops at the ';' that closes the frame
    // before it, so a quiet bus gives "".
    frames.erase(frames.rfind("[\"GET\",\"marker\""));
    while (!frames.empty() && (std::isdigit(static_cast<unsigned char>(frames.back())) || frames.back() == ':'))
      frames.pop_back();
    return frames;
  }
  void show(int head, const std::string& name) {
    // A failed ASSERT leaves only this function, not the test that called it, so the checks after
    // a failed show() still run and may fail as a consequence.
    ASSERT_TRUE(load_pending_layout(head, name, -1, false)) << name;
    mvc().mvl[head].activate = 1;
    // Activation takes the layout loaded as pending just above, and only with the head's activate
    // flag set.
    ASSERT_EQ(testAndActivateLayout(head, 0), 1);
    // What showing the layout itself sent and wrote is thrown away, so that a test sees only the
    // effects of its own messages.
    hubLines();
    busFrames();
    link_.clear();
  }
  // The palette pair of entry `index` on head 0.
  std::vector<uint32_t> palette(int index) const {
    // A palette entry takes two registers in a row: entry 3 is registers 6 and 7.
    return {link_.reg(1, 0, kBlockPalette, 2 * index), link_.reg(1, 0, kBlockPalette, 2 * index + 1)};
  }
  // The two words expected for an entry that holds the same colour in both halves, to compare with
  // palette().
  static std::vector<uint32_t> pair(uint32_t argb) {
    uint32_t words[2];
    mvrender::pair_to_words(argb, argb, words);
    return {words[0], words[1]};
  }
  // The head must be showing a layout. The reference follows changes made to that layout in place,
  // but must be taken again after another show().
  mvrender::mv_layout& shown(int head = 0) { return *mvc().mvl[head].active; }

  // Besides the fonts, its scratch root holds the layout folder and the card info file.
  mvrender::testing::FontRoot fonts_;
  RecordingLink link_;
  tilecaster::testing::ControllerRig rig_;
  tilecaster::testing::SocketPeer busPeer_, hubPeer_;
};

TEST_F(RouterMessages, SourceAndDestinationListsReachTheHubWithTheirNamesMadeSafe) {
  // Entries without a numeric id are left out, and one without a name becomes Unknown. Carriage
  // return, line feed and tab each turn into a space: a tab separates the items of the hub line
  // and a line feed ends it, so a raw name could forge an item or a whole line.
  receive(frame("RSP", "mv",
                R"({"sdiSources": [{"id": 1, "name": "Cam A"}, {"id": 2, "name": "Cam B"}, {"name": "no id"},
                    {"id": 3}, {"id": 4, "name": "Bad\r\nquit\tx"}, {"id": "5", "name": "text id"}]})"));
  EXPECT_EQ(hubLines(), "pip-src-list=1,Cam A\t2,Cam B\t3,Unknown\t4,Bad  quit x\t\n");
  // The answers form a chain: the sources lead to a request for the destinations, and the
  // destinations to one for the head map.
  EXPECT_NE(busFrames().find(R"({"objectName":["sdiDestinations"]})"), std::string::npos);
  // A notification refreshes the list and asks for nothing.
  receive(frame("NOT", "mv", R"({"sdiSources": [{"id": 9, "name": "New"}]})"));
  EXPECT_EQ(hubLines(), "pip-src-list=9,New\t\n");
  EXPECT_EQ(busFrames(), "");
  receive(frame("RSP", "mv", R"({"sdiDestinations": [{"id": 5, "name": "Mon"}, {"id": 6}]})"));
  EXPECT_EQ(hubLines(), "pip-dest-follow-list=5,Follow Mon\t6,Follow Unknown\t\n");
  const std::string asked = busFrames();
  EXPECT_NE(asked.find("[\"GET\",\"device\",6,0,0]"), std::string::npos) << asked;
  EXPECT_NE(asked.find(R"({"objectName":["mvHeadMap"]})"), std::string::npos) << asked;
  // Before the system is ready nothing but systemReady is taken.
  mvc().bus.state = 2;
  receive(frame("NOT", "mv", R"({"sdiSources": [{"id": 1, "name": "x"}]})"));
  EXPECT_EQ(hubLines(), "");
}

TEST_F(RouterMessages, TheHeadMapNamesAndPlacesHeadsAndSendsTheQlconnectLine) {
  // Here devices count from 1, so lane 2 device 3 is head 6 + 2 * 2 = 10, and lane 1 device 2 is
  // head 2. The other entries must leave no head changed: a device past the third, lanes that are
  // too large, negative, given as text or absent, and 1e300, which does not fit an int.
  receive(frame("RSP", "device", R"({"mvHeadMap": {"heads": [
      {"lane": 2, "device": 3, "deviceOut": 5, "usedAsSource": true, "id": "Wall\r\nquit\t1"},
      {"lane": 1, "device": 2, "deviceOut": 1},
      {"lane": 1, "device": 4}, {"lane": 100, "device": 1}, {"lane": 1e300, "device": 1},
      {"lane": "1", "device": 1}, {"device": 1}, {"lane": -3, "device": 1}]}})"));
  const mvl_head& ten = mvc().mvl[10];
  EXPECT_EQ(ten.name, "Wall  quit 1");
  EXPECT_STREQ(ten.id_text, "Wall  quit 1");
  EXPECT_EQ(ten.head_id, 10);
  // An entry sets both heads of its device. Outputs are kept counting from 1, so deviceOut 5
  // becomes 6.
  for (int h : {10, 11}) {
    EXPECT_EQ(mvc().mvl[h].output, 6) << h;
    EXPECT_TRUE(mvc().mvl[h].used_as_source) << h;
  }
  // Output 5 selects the egress scaler; lane 2 device 3 is link 2, FPGA 2.
  EXPECT_EQ(link_.reg(2, 2, 49, 14), 1u);
  // Without an id the name is made from the slot and the head: lane 1 is slot 2 of two, and device
  // 2 begins with that slot's head 2 as numbered here.
  EXPECT_EQ(mvc().mvl[2].name, "Slot2Head2");
  EXPECT_STREQ(mvc().mvl[2].id_text, "slot2.head2");
  EXPECT_EQ(mvc().mvl[2].output, 2);
  EXPECT_FALSE(mvc().mvl[4].used_as_source);
  // Heads without a layout ask the hub for theirs; then the connect line
  // lists the usable even heads (head 0, a source, is not in this map).
  EXPECT_EQ(hubLines(), "head10.layout\nhead2.layout\n"
                        "qlconnect=http://10.0.0.5:8080/connect/mv_qlconnect.xml?head=0name,2nameSlot2Head2,"
                        "10nameWall  quit 1,\n");
  EXPECT_EQ(mvc().mvl[2].activate, 1);
}

// A router announces its heads when it starts; a head that goes on showing
// its layout tells it again which one, without drawing it again.
TEST_F(RouterMessages, AHeadMapForAHeadShowingItsLayoutReportsTheLayoutAgain) {
  // show() has emptied the bus, so the layoutChange found below can come only from the head map.
  show(0, "news.lay");
  receive(frame("NOT", "device", R"({"mvHeadMap": {"heads": [
      {"lane": 1, "device": 1, "deviceOut": -1, "usedAsSource": true, "id": "slot4.head1"}]}})"));
  const std::string bus = busFrames();
  EXPECT_NE(bus.find(R"("layoutChange":{"id":"slot4.head1","layout":"news.lay")"), std::string::npos) << bus;
  for (const Transfer& t : link_.writes()) EXPECT_NE(t.blk, kBlockHeadOutput) << "the head is not drawn again";
  // A head showing nothing has nothing to report.
  receive(frame("NOT", "device", R"({"mvHeadMap": {"heads": [
      {"lane": 1, "device": 2, "deviceOut": -1, "usedAsSource": true}]}})"));
  EXPECT_EQ(busFrames().find("layoutChange"), std::string::npos);
}

TEST_F(RouterMessages, TheSharedCardAddressComesFromTheCardInfoFile) {
  mvc().peers.shared_address = true;
  struct Case {
    const char* file;
    const char* address;
  };
  // An empty HVKI_IP line is passed over for a later one that has a value. An address of three
  // parts counts as none, the same as a missing file, and the line is still made, with an empty
  // host.
  const Case cases[] = {
      {"=x\nHVKI_IP=\nHVKI_IP=10.1.2.3\nOTHER=1\n", "10.1.2.3"},
      {"HVKI_IP=10.1.2\n", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    // Cleared so that the address of one case cannot pass for the result of the next.
    mvc().peers.card_address.clear();
    std::filesystem::remove(fonts_.root().path("/tmp/card.info"));
    if (c.file) fonts_.root().write("/tmp/card.info", c.file);
    // A shared address uses port 58080 where a card's own uses 8080. Only head 0 is listed, the
    // one SetUp marks as a source, and its name is empty.
    EXPECT_EQ(qlconnect_line(),
              "qlconnect=http://" + std::string(c.address) + ":58080/connect/mv_qlconnect.xml?head=0name,\n")
        << (c.file ? c.file : "no file");
  }
}

TEST_F(RouterMessages, MeterCrosspointsGoToTheBarsOfTheirIds) {
  show(0, "news.lay");  // one meter, channels 1 to 4
  // out lists bars counting from 1 and in gives the source for each: 8197 goes to bar 1 and 16384
  // to bar 3, while bars 2 and 4 stay 0. The remaining entries must not show in the line: bars
  // past the fourth, a source given as text, an entry without an id, a head showing no layout and
  // an element without a head.
  receive(frame("NOT", "mv", R"({"meters": [{"lane": 1, "device": 1, "head": 0, "pips": [
      {"id": 1, "out": [1, 3], "in": [8197, 16384]}, {"id": 1, "out": [5, 6], "in": [1]}, {"id": 1, "out": [2], "in": ["x"]},
      {"out": [4], "in": [9]}]}, {"lane": 1, "device": 2, "head": 2, "pips": [{"id": 1, "out": [1], "in": [1]}]},
      {"lane": 1, "device": 1, "pips": [{"id": 1, "out": [1], "in": [1]}]}]})"));
  EXPECT_EQ(hubLines(), "head0.audio_level_xpt=8197\t0\t16384\t0\t\n");
}

TEST_F(RouterMessages, LayoutAssignmentsByNumberAndNewLayoutFiles) {
  // slot2.head1 on a two-slot frame is lane 1, device 0: head 0.
  receive(frame("SET", "mv", R"({"head_layout": [{"head": "slot2.head1", "layout_id": 16}, {"head": "slot9.head1"}]})"));
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
  EXPECT_NE(hubLines().find("head0.activated_layout=quad.lay\nhead0.layout=quad.lay\n"), std::string::npos);
  // A malformed element ends the assignments and the message goes on to
  // the new layout file, which re-shows the heads showing it.
  receive(frame("SET", "mv", R"({"head_layout": [{"head": "bogus", "layout_id": 20}],
                                 "new_layout": {"file": "quad.lay", "uuid": 77}})"));
  EXPECT_EQ(*layout_file_name(mvc().layouts, 77), "quad.lay");
  EXPECT_NE(hubLines().find("head0.activated_layout=quad.lay\n"), std::string::npos);
  EXPECT_NE(busFrames().find("\"force_stamp\""), std::string::npos);
  // An unknown number marks the head invalid and keeps what it shows.
  receive(frame("SET", "mv", R"({"head_layout": [{"head": "slot2.head1", "layout_id": 999}]})"));
  EXPECT_EQ(mvc().mvl[0].invalid, 1);
  EXPECT_EQ(mvc().mvl[0].activated_layout_name, "quad.lay");
}

TEST_F(RouterMessages, PipSourceStatusSetsLabelsAndTheLaterEntryWins) {
  show(0, "sixteen.lay");
  // PiP numbers count from 1 and the lists from 0; in this layout PiP 1's first label is labels[0]
  // and PiP 2's is labels[2]. PiP 1 appears twice, and its name and tally id both come from the
  // later entry. PiP 99 does not exist and the last entry gives its number as text, so neither has
  // an effect.
  receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [
      {"pip": 1, "src": 1, "srcName": "CAM 1", "srcTallyId": "7"},
      {"pip": 1, "src": 2, "srcName": "CAM 2", "srcTallyId": "8"},
      {"pip": 2, "src": 3, "srcName": "CAM 3", "srcTallyId": "", "followDestName": "MON 1"},
      {"pip": 99, "src": 3, "srcName": "none", "srcTallyId": "1"}, {"pip": "1"}]}]})"));
  mvrender::mv_layout& L = shown();
  EXPECT_EQ(L.labels[0].text, "CAM 2");
  // One tally id is copied to the label, the PiP and its dot, and the PiP's bit in pip_tally is
  // set. These must agree, since a tally is matched to each of them by id.
  EXPECT_EQ(L.labels[0].tally_id, 8);
  EXPECT_EQ(L.pips[0].tally_id, 8);
  EXPECT_EQ(L.tally_dots[0].tally_id, 8);
  EXPECT_TRUE(L.pip_tally.test(0));
  EXPECT_EQ(L.labels[2].text, "MON 1:CAM 3");
  EXPECT_EQ(L.labels[2].follow, 1);
  // An empty srcTallyId means unbound, held as -1, and leaves the PiP's bit clear.
  EXPECT_EQ(L.labels[2].tally_id, -1);
  EXPECT_FALSE(L.pip_tally.test(1));
  EXPECT_FALSE(link_.writes().empty()) << "the labels are drawn again";
  // A PiP whose route was cleared shows its layout's own text again; a
  // source with an empty name is still that source.
  const std::string fileText = L.labels[0].file_text;
  ASSERT_FALSE(fileText.empty()) << "the fixture's label has a text";
  // A source number of -1 marks a cleared route, not the empty name: PiP 2 has an empty name too,
  // but with source 4 its label goes blank instead of back to the file's text.
  receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [
      {"pip": 1, "src": -1, "srcName": "", "srcTallyId": ""},
      {"pip": 2, "src": 4, "srcName": "", "srcTallyId": ""}]}]})"));
  EXPECT_EQ(L.labels[0].text, fileText);
  EXPECT_EQ(L.labels[2].text, "");
}

TEST_F(RouterMessages, PipLabelStatusTextsAndItsSkippedElements) {
  show(0, "news.lay");
  LogCapture log;
  // After the first element, each one fails a single check and the loop goes on to the next. Lane
  // 10 gives head (10 - 1) * 6 = 54, which does not exist, and the last names a head that shows no
  // layout.
  receive(frame("NOT", "mv", R"({"pipLabelStatus": [
      {"headID": "slot1.head1", "lane": 1, "dev": 0, "status": [{"pip": 1, "srcName": "CAM 3", "destName": "MON 1", "destFollow": true}]},
      {"lane": 1, "dev": 0, "status": []}, {"headID": 0, "dev": 0, "status": []},
      {"headID": 0, "lane": 1, "status": []}, {"headID": 0, "lane": 1, "dev": 0},
      {"headID": 0, "lane": 10, "dev": 0, "status": []}, {"headID": 2, "lane": 1, "dev": 1, "status": []}]})"));
  // The label changed on head 0 although the message said slot1.head1, which is not head 0 on a
  // two-slot frame: lane and dev pick the head, and headID only has to be present.
  EXPECT_EQ(shown().labels[0].text, "MON 1:CAM 3");
  for (const char* text : {"pipLabelStatus headID missing. Skipping", "pipLabelStatus lane missing. Skipping",
                           "pipLabelStatus dev missing. Skipping", "pipLabelStatus status missing. Skipping",
                           "head id not found: 54. Skipping", "attempting to update labels on inactive layout"})
    EXPECT_TRUE(log.contains(text)) << text;
  // The same text is not drawn again.
  link_.clear();
  // headID is a number here and was a text before; the resulting label is the same, so nothing
  // needs drawing.
  receive(frame("NOT", "mv", R"({"pipLabelStatus": [
      {"headID": 0, "lane": 1, "dev": 0, "status": [{"pip": 1, "srcName": "CAM 3", "destName": "MON 1", "destFollow": true}]}]})"));
  EXPECT_TRUE(link_.writes().empty());
}

TEST_F(RouterMessages, BorderSettingsAndClockCommands) {
  // The numbers come as text, and a pipBorder of 600 ends up as 8. One message makes the hub
  // receive the whole group of settings, including those it did not mention.
  receive(frame("SET", "mv", R"({"pipBorderInfo": {"pipBorder": "600", "tallyBorder": "3", "autoFit": 1}})"));
  EXPECT_EQ(hubLines(), "cfg.def_glob_border_width=8\ncfg.def_glob_tally_border_width=3\ncfg.def_glob_border_overlap=1\n"
                        "cfg.def_glob_sd_aspect=0\ncfg.def_glob_tally_both_mode=0\ncfg.def_glob_aud_meter_std=0\n");
  // Without tallyBorder the message is dropped whole: its width of 4 is not applied and the hub
  // hears nothing.
  receive(frame("SET", "mv", R"({"pipBorderInfo": {"pipBorder": "4", "autoFit": 0}})"));
  EXPECT_EQ(hubLines(), "");
  EXPECT_EQ(mvc().mvg.applied.border_width, 8);
  receive(frame("SET", "mv", R"({"systemClockInfo": [{"id": 3, "name": "Count", "type": "countdown", "enableAlarm": 0, "timeValue": "0:01:00"}]})"));
  // The clock must exist before a command can name it, and the message above is what creates it.
  ASSERT_NE(clock_find(mvc().clocks, 3), nullptr);
  receive(frame("SET", "mv", R"({"mvClock": [{"clockId": 3, "state": "run"}]})"));
  // This read also empties the hub socket, so the empty result after the NOT shows that the stop
  // had no effect.
  EXPECT_NE(hubLines().find("cfg.def_clock_not_state="), std::string::npos);
  // Only a SET commands the clocks.
  receive(frame("NOT", "mv", R"({"mvClock": [{"clockId": 3, "state": "stop"}]})"));
  EXPECT_EQ(hubLines(), "");
}

// Tallies: head 0 shows sixteen.lay, whose PiPs 1 and 2 have tally borders,
// tally labels and a red and a green tally dot each (PiP 1's are dots 0 and
// 1), all bound to id 7.
class Tallies : public RouterMessages {
 protected:
  // The layout must be showing before the status arrives, since the ids are bound to the PiPs of
  // the shown layout. The writes this causes are cleared, so that the tests see only those of
  // their tallies.
  void SetUp() override {
    RouterMessages::SetUp();
    show(0, "sixteen.lay");
    receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [
        {"pip": 1, "src": 1, "srcName": "SRC", "srcTallyId": "7"},
        {"pip": 2, "src": 1, "srcName": "SRC", "srcTallyId": "7"}]}]})"));
    link_.clear();
  }
  void tally(int version, const std::string& values, const std::string& text = "ON AIR") {
    // Version 3 carries on/off values in logicTally, the later versions colours in colorTally. The
    // id is fixed at 7, the one both PiPs are bound to.
    receive(frame("SET", "tally", R"({"tally": [{"version": )" + std::to_string(version) +
                                      R"(, "displayID": 7, ")" + (version == 3 ? "logicTally" : "colorTally") +
                                      "\": " + values + R"(, "text": ")" + text +
                                      R"(", "brightness": 0, "encoding": "ASCII"}]})"));
  }
};

TEST_F(Tallies, RecordsColourBordersAndDotsByVersionAndSetting) {
  struct Case {
    int version;
    const char* values;
    int swap, both;
    uint32_t border, dot0, dot1;
  };
  // In version 3 the first value is the red tally and the second the green. If both are on, red
  // wins the border, and the green dot lights as well only with the both setting. From version 4
  // the values are colours (1 red, 2 green, 3 amber) and the second is the border's. The third
  // goes to the even dot and the first to the odd one, so [2, 1, 3] gives a red border, an amber
  // dot 0 and a green dot 1.
  const Case cases[] = {
      {3, "[1, 0, 0, 0]", 0, 0, kTallyRedOn, kTallyRedOn, kTallyGreenOff},
      {3, "[1, 0, 0, 0]", 2, 0, kTallyGreenOn, kTallyGreenOn, kTallyRedOff},
      {3, "[1, 1, 0, 0]", 0, 0, kTallyRedOn, kTallyRedOn, kTallyGreenOff},
      {3, "[1, 1, 0, 0]", 0, 1, kTallyRedOn, kTallyRedOn, kTallyGreenOn},
      {3, "[0, 0, 0, 0]", 0, 0, 0, kTallyRedOff, kTallyGreenOff},
      {4, "[0, 3, 0, 0, 0, 0]", 0, 0, kTallyAmber, kTallyRedOff, kTallyGreenOff},
      {4, "[2, 1, 3, 0, 0, 0]", 0, 0, kTallyRedOn, kTallyAmber, kTallyGreenOn},
      {5, "[0, 2, 0]", 0, 0, kTallyGreenOn, kTallyRedOff, kTallyGreenOff},
  };
  const mvrender::mv_layout& L = shown();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.values + " swap " + std::to_string(c.swap) + " both " +
                 std::to_string(c.both));
    // The settings are applied when a tally is turned into colours, so they have to be in place
    // before it is sent.
    mvc().mvg.tally_state[0] = static_cast<int8_t>(c.swap);
    mvc().mvg.tally_both_mode = static_cast<uint8_t>(c.both);
    // Forgetting the recorded registers makes each case prove its own writes; a colour left by the
    // case before could otherwise pass.
    link_.regs.clear();
    tally(c.version, c.values);
    EXPECT_EQ(palette(1), pair(c.border));  // PiP 1's border
    EXPECT_EQ(palette(2), pair(c.border));
    EXPECT_EQ(palette(L.tally_dots[0].overlay_index), pair(c.dot0));
    EXPECT_EQ(palette(L.tally_dots[1].overlay_index), pair(c.dot1));
  }
  // Another id, a NOT, an incomplete record: nothing is written.
  link_.clear();
  // In order: an id no PiP is bound to, a null, a record with nothing but an id, and a version 4
  // record with two colours where the complete ones above have six.
  receive(frame("SET", "tally", R"({"tally": [{"version": 3, "displayID": 8, "logicTally": [1, 0, 0, 0], "text": "x",
      "brightness": 0, "encoding": "ASCII"}, null, {"displayID": 7}, {"version": 4, "displayID": 7, "colorTally": [1, 1],
      "text": "x", "brightness": 0, "encoding": "ASCII"}]})"));
  receive(frame("NOT", "tally", R"({"tally": [{"version": 3, "displayID": 7, "logicTally": [1, 0, 0, 0], "text": "x",
      "brightness": 0, "encoding": "ASCII"}]})"));
  EXPECT_TRUE(link_.writes().empty());
}

TEST_F(Tallies, LabelsShowTheTallyTextAndKeepTheirOwn) {
  // The setting only affects what is drawn. The label's own text stays SRC, so the tally text can
  // be taken off again without the router repeating the name.
  mvc().mvg.tally_src_txt = 1;
  tally(3, "[1, 0, 0, 0]");
  EXPECT_EQ(shown().labels[0].text, "SRC");
  EXPECT_EQ(shown().labels[0].tally_colour, kTallyRedOn);
  EXPECT_FALSE(link_.writes().empty());

  struct Case {
    const char* text;
    int follow, src, dest, version;
    const char* tally;
    const char* shown;
  };
  // A following label obeys the destination setting and any other label the source setting. With
  // its setting on, the label keeps its own name, cut at the colon when it follows (DEST:SRC gives
  // DEST), and adds the tally text; with it off, the tally text stands alone. Version 4 texts are
  // cut to 16 characters, so A to T ends at P, while version 5 keeps all 20.
  const Case cases[] = {
      {"SRC", 0, 1, 0, 3, "ON AIR", "SRC:ON AIR"},
      {"DEST:SRC", 1, 0, 1, 3, "ON AIR", "DEST:ON AIR"},
      {"DEST", 1, 0, 1, 3, "ON AIR", "DEST:ON AIR"},
      {"SRC", 0, 0, 1, 3, "ON AIR", "ON AIR"},
      {"SRC", 0, 0, 0, 4, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
      {"SRC", 0, 0, 0, 5, "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
  };
  for (const Case& c : cases) {
    mvc().mvg.tally_src_txt = static_cast<uint8_t>(c.src);
    mvc().mvg.tally_dest_txt = static_cast<uint8_t>(c.dest);
    mv_tally_record record;
    record.version = c.version;
    record.text = c.tally;
    EXPECT_EQ(tally_label_text(c.text, c.follow, record), c.shown) << c.text << " " << c.tally;
  }
}

TEST_F(Tallies, UnbindingClearsTheBorder) {
  tally(3, "[1, 0, 0, 0]");
  ASSERT_EQ(palette(1), pair(kTallyRedOn));
  // Id 7 is still on air when PiP 1 loses it, so the colours must be cleared by the unbinding
  // itself. The border goes to 0, no colour at all, but the dot to its dim off colour.
  receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [
      {"pip": 1, "src": 1, "srcName": "SRC", "srcTallyId": ""}]}]})"));
  EXPECT_EQ(palette(1), pair(0));
  EXPECT_EQ(palette(shown().tally_dots[0].overlay_index), pair(kTallyRedOff));
  EXPECT_EQ(shown().pips[0].tally_id, -1);
}

// sixteen.lay gives each of its 16 PiPs a red and a green tally dot: dots
// 2k and 2k + 1 are PiP k + 1's. Even dots are red ones and odd dots green
// ones; tally swap 2 exchanges the roles. A head shows every dot off until a
// tally line names the source of its PiP, and then that PiP's dot alone.
TEST_F(RouterMessages, DotsShowOffUntilATallyLightsTheDotOfItsPipAlone) {
  struct Case {
    int swap;
    uint32_t evenOff, oddOff;
    int pip;
    const char* values;
    int litDot;
    uint32_t lit;
  };
  // Swap changes the colour a dot shows, not which dot a tally lights: the first value always
  // lights the PiP's even dot and the second its odd one, so PiP 2's second value is dot 3 in
  // either setting.
  const Case cases[] = {
      {0, kTallyRedOff, kTallyGreenOff, 1, "[1, 0, 0, 0]", 0, kTallyRedOn},
      {0, kTallyRedOff, kTallyGreenOff, 2, "[0, 1, 0, 0]", 3, kTallyGreenOn},
      {2, kTallyGreenOff, kTallyRedOff, 1, "[1, 0, 0, 0]", 0, kTallyGreenOn},
      {2, kTallyGreenOff, kTallyRedOff, 2, "[0, 1, 0, 0]", 3, kTallyRedOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("swap " + std::to_string(c.swap) + ", PiP " + std::to_string(c.pip) + " " + c.values);
    mvc().mvg.tally_state[0] = static_cast<int8_t>(c.swap);
    // The earlier passes left sixteen.lay on the head; forgetting its name makes show() draw it
    // again, with the dots in this case's off colours.
    mvc().mvl[0].activated_layout_name.clear();  // shown afresh
    show(0, "sixteen.lay");
    const mvrender::mv_layout& L = shown();
    ASSERT_EQ(L.tally_dots.size(), 32u);
    // litDot -1 matches no dot, which makes it the check for all dots being off.
    auto expectDots = [&](int litDot, uint32_t lit) {
      for (size_t d = 0; d < L.tally_dots.size(); ++d) {
        const uint32_t off = d % 2 ? c.oddOff : c.evenOff;
        EXPECT_EQ(palette(L.tally_dots[d].overlay_index), pair(static_cast<int>(d) == litDot ? lit : off)) << "dot " << d;
      }
    };
    expectDots(-1, 0);
    receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [
        {"pip": 1, "src": 4, "srcName": "Server A", "srcTallyId": "4"},
        {"pip": 2, "src": 5, "srcName": "Server B", "srcTallyId": "5"}]}]})"));
    // Binding a source does not light its dot, even when an earlier case left that id on air: the
    // dot waits for the next tally line.
    expectDots(-1, 0);
    // PiP 1 is bound to id 4 and PiP 2 to id 5, hence the PiP's number plus 3.
    receive(frame("SET", "tally", R"({"tally": [{"version": 3, "displayID": )" + std::to_string(c.pip + 3) +
                                      R"(, "logicTally": )" + c.values +
                                      R"(, "text": "MIXER 4", "brightness": 0, "encoding": "ASCII"}]})"));
    expectDots(c.litDot, c.lit);
  }
  // Back to swap 0, what is on air takes the other roles: the first tally of
  // PiP 1's source lights its red dot, the second tally of PiP 2's source
  // its green dot.
  mvc().mvg.tally_state[0] = 0;
  // Unlike the tally lines above, the refresh applies the last record of every bound id. The
  // records of the last two cases, id 4 from the third and id 5 from the fourth, therefore light
  // dots 0 and 3 together.
  refresh_tally_display();
  const mvrender::mv_layout& L = shown();
  for (size_t d = 0; d < L.tally_dots.size(); ++d) {
    const uint32_t want = d == 0 ? kTallyRedOn : d == 3 ? kTallyGreenOn : d % 2 ? kTallyGreenOff : kTallyRedOff;
    EXPECT_EQ(palette(L.tally_dots[d].overlay_index), pair(want)) << "dot " << d;
  }
}

// Captions: head 0 shows captions.lay, whose PiP 3 has an OP-47 caption box;
// the engine reads a ring of the test's own.
class CaptionBoxes : public RouterMessages {
 protected:
  void SetUp() override {
    RouterMessages::SetUp();
    ::shm_unlink(ring_.c_str());
    writer_.open(ring_);
    // The ring is opened for writing first, then the engine is set to read it; both the engine and
    // the registrar are in place before the layout with the caption boxes is shown.
    captions_use(std::make_unique<multiview::CaptionRuntimeEngine>(ring_, nullptr));
    captions_set_registrar([this](const std::vector<uint32_t>& ids) {
      registered_.push_back(ids);
      return 0;
    });
    show(0, "captions.lay");
  }
  void TearDown() override {
    // The base class lets go of the engine before the ring's name is removed.
    RouterMessages::TearDown();
    ::shm_unlink(ring_.c_str());
  }
  void status(const std::string& entry) {
    receive(frame("NOT", "mv", R"({"pipSrcStatus": [{"lane": 1, "device": 0, "status": [)" + entry + "]}]}"));
  }
  void push(const std::vector<uint32_t>& words) {
    ASSERT_TRUE(writer_.push(5, words.data(), uint32_t(words.size()), qsliq::AncRing::kForward));
  }
  // captions is in PiP order here, so PiP 3's box is at index 2.
  const mvrender::mv_text_box& op47Box() { return shown().captions[2]; }

  // The process id keeps test runs going on at the same time off each other's ring.
  std::string ring_ = "/anctest.routermsg." + std::to_string(::getpid());
  qsliq::AncRing writer_;
  // One element for each call of the registrar, holding the full list of channels wanted at that
  // moment, so an empty list is a release.
  std::vector<std::vector<uint32_t>> registered_;
};

TEST_F(CaptionBoxes, AnAncChannelForAPipWithACaptionBoxRegistersItAndItsCaptionsReachTheBox) {
  using namespace multiview::testkit;
  status(R"({"pip": 3, "src": 1, "srcName": "CAM", "srcTallyId": "", "ancChannel": 5})");
  ASSERT_EQ(registered_, (std::vector<std::vector<uint32_t>>{{5}}));
  EXPECT_EQ(op47Box().anc_channel, 5);
  // The page header comes before the row that belongs to it, here row 21. Both only wait in the
  // ring until captions_tick() lets the engine read them.
  push(ancWords(0x43, 0x02, sdp(1, 0, pageHeader(true, true))));
  push(ancWords(0x43, 0x02, sdp(1, 21, text("ON AIR"))));
  captions_tick();
  const CaptionBoxState* state = caption_box_state(op47Box());
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->windows.size(), 1u);
  EXPECT_EQ(state->windows[0].event, multiview::WindowChangeEvent::UpdateSingleRow);
  // The single row holds just the text that was sent, which shows that the packet went through the
  // decoder and reached this box's window.
  ASSERT_EQ(state->windows[0].rows.size(), 1u);
  EXPECT_EQ(state->windows[0].rows[0].text, "ON AIR");
  // The same channel again registers nothing new; no channel releases it.
  status(R"({"pip": 3, "src": 1, "srcName": "CAM", "srcTallyId": "", "ancChannel": 5})");
  EXPECT_EQ(registered_.size(), 1u);
  status(R"({"pip": 3, "src": 1, "srcName": "CAM", "srcTallyId": ""})");
  EXPECT_EQ(op47Box().anc_channel, 0);
  EXPECT_EQ(caption_box_state(op47Box()), nullptr);
  // Giving up the last channel is reported as a new, empty list, and the box loses its caption
  // state together with its channel.
  EXPECT_EQ(registered_.back(), std::vector<uint32_t>{});
}

TEST_F(CaptionBoxes, ARefusedChannelLeavesTheBoxWithoutCaptions) {
  LogCapture log;
  // One value too large, one negative and one given as text. Each leaves the box at channel 0,
  // which stands for none, and the registrar is not called at all.
  for (const char* channel : {"2048", "-1", "\"5\""}) {
    status(std::string(R"({"pip": 3, "src": 1, "srcName": "CAM", "srcTallyId": "", "ancChannel": )") + channel + "}");
    EXPECT_EQ(op47Box().anc_channel, 0) << channel;
    EXPECT_EQ(caption_box_state(op47Box()), nullptr) << channel;
  }
  EXPECT_TRUE(log.contains("Error registering caption consumer: invalid ANC channel ID"));
  EXPECT_TRUE(registered_.empty());
}

}  // namespace router_messages_test
