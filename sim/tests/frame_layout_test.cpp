/*
 * Checks the simulated frame's layout both by calling layOutFrame in this process and by running
 * the simframe program as a child. Each test works below a scratch root and compares what was laid
 * out: text files, the mapped register and SRAM windows, the frame file and the board store.
 * Several tests lay out the same root twice, because a layout has to keep window contents and
 * settings changed since the first one. The last test needs no root and drives the mailbox FIFO
 * model directly over a board store.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/UioWindow.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/board/SwitchModel.h"
#include "sim/frame/FrameLayout.h"
#include "sim/frame/MailboxFifoModel.h"

using namespace zorvix;
using testkit::ScratchRoot;

TEST(FrameLayout, WindowsAreSharedBetweenProcessesAndKeptAcrossALayout) {
  ScratchRoot root;
  sim::layOutFrame(root.dir());
  // The size file holds eight hexadecimal digits and a newline; the same 0x400000 must come back
  // from the opened window below.
  EXPECT_EQ(root.read("/sys/class/uio/uio1/maps/map0/size"), "0x00400000\n");
  EXPECT_EQ(root.read("/tmp/eeprom"), sim::eepromText({}));
  EXPECT_EQ(root.read("/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\nGATEWAY=192.168.1.1\n");
  EXPECT_TRUE(root.exists("/usr/share/fonts/bitstream-vera/Vera.ttf")) << "the multiviewer's fonts";

  UioWindow sram;
  ASSERT_TRUE(sram.open(1)) << sram.error();
  EXPECT_EQ(sram.size(), 0x400000u);
  UioWindow registers;
  ASSERT_TRUE(registers.open(0)) << registers.error();
  EXPECT_EQ(registers.size(), 0x10000u);

  // Another process writes the SRAM; this one sees it.
  const pid_t child = fork();
  // The child maps the window itself, so the word can reach the parent only through the shared
  // file. It leaves with _exit, which keeps it from running the rest of the tests or the parent's
  // exit handlers; status 1 means it could not open the window.
  if (child == 0) {
    UioWindow mine;
    if (!mine.open(1)) _exit(1);
    mine.words()[0x7FFFF] = 0x48494748;
    _exit(0);
  }
  int status = 0;
  // Waiting for the child's end orders its write before the read below; without it the parent
  // could look too early.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sram.words()[0x7FFFF], 0x48494748u);
  // Closed before the second layout and opened again after it, so the word is read through a new
  // mapping and not through one that outlived the layout.
  sram.close();

  // Laid out again (the frame restarts): the SRAM keeps what it held.
  root.write("/zelk/etc/network.conf", "IPADDR=10.1.1.1\n");
  sim::layOutFrame(root.dir());
  ASSERT_TRUE(sram.open(1));
  EXPECT_EQ(sram.words()[0x7FFFF], 0x48494748u);
  EXPECT_EQ(root.read("/zelk/etc/network.conf"), "IPADDR=10.1.1.1\n");
}

TEST(FrameLayout, TheProgramLaysOutARootAndRefusesBadOptions) {
  ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/simframe";
  {
    // 8192 bytes is 0x2000, which the size file must show in its eight-digit form. The product has
    // to appear on the eeprom's first line.
    testkit::ChildProcess run({program, root.path("/frame"), "--sram-bytes", "8192", "--product", "Tolka"},
                              root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  EXPECT_EQ(root.read("/frame/sys/class/uio/uio1/maps/map0/size"), "0x00002000\n");
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this line.
  EXPECT_EQ(root.read("/frame/tmp/eeprom").rfind("PRODUCT='Tolka'\n", 0), 0u);
  {
    // The refusal must name the option, the word given and the accepted range, and end with status
    // 1. The whole output is compared, so nothing else may be printed.
    testkit::ChildProcess run({program, root.path("/frame"), "--sram-bytes", "lots"}, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(run.output(), "simframe: --sram-bytes: 'lots' is not a whole number from 4096 to 1073741824\n");
  }
  // The settings name one subnet: the gateway is the first address of the
  // frame's own.
  {
    testkit::ChildProcess run({program, root.path("/other"), "--ip-address", "10.0.0.2"}, root.dir(),
                              root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  EXPECT_EQ(root.read("/other/zelk/etc/network.conf"),
            "USE_DHCP=0\nIPADDR=10.0.0.2\nNETMASK=255.255.255.0\nGATEWAY=10.0.0.1\n");
  {
    // An address of three parts is refused instead of being filled up to four.
    testkit::ChildProcess run({program, root.path("/bad"), "--ip-address", "10.0.0"}, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(run.output(), "simframe: '10.0.0' is not an IPv4 address\n");
  }
}

TEST(FrameLayout, OneIdentityTheEepromsMacIsEth0sAndTheProductIsTheDeviceName) {
  ScratchRoot root;
  sim::FrameLayoutOptions options;
  // Set to something recognisable so that the eeprom and eth0's address file can be shown to carry
  // the same value.
  options.mac = "00:11:22:33:44:ff";
  sim::layOutFrame(root.dir(), options);
  EXPECT_NE(root.read("/tmp/eeprom").find("MAC0='00:11:22:33:44:ff'\n"), std::string::npos);
  EXPECT_EQ(root.read("/sys/class/net/eth0/address"), "00:11:22:33:44:ff\n");
  // No product was set in the options, so this is the default name.
  EXPECT_EQ(root.read("/zelk/etc/deviceName"), "Zorvix\n");
  // A name the frame was given since is kept.
  root.write("/zelk/etc/deviceName", "Studio\n");
  sim::layOutFrame(root.dir(), options);
  EXPECT_EQ(root.read("/zelk/etc/deviceName"), "Studio\n");
}

TEST(FrameLayout, TheStartFilesAreThoseADeliveredFrameHasAndAreKeptOnceThere) {
  ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/simframe";
  const std::string layouts = "/zelk/app/tolka/node/userdata/layout/layouts/";
  {
    // The MAC is given because the settings file must repeat it in the card's name.
    testkit::ChildProcess run({program, root.path("/frame"), "--mac", "00:11:22:33:44:ff", "--start-files",
                               "--default-layout", std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/sixteen.lay"},
                              root.dir(), root.path("/out"));
    ASSERT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  const std::string conf = root.read("/frame/zelk/etc/mv.conf");
  EXPECT_EQ(conf.rfind("mv_conf_version=1\n", 0), 0u) << conf.substr(0, 200);
  // The newline in front ties the key to the start of a line, so a longer key that ends in the
  // same words cannot match.
  EXPECT_NE(conf.find("\nhead18.layout=default.lay\n"), std::string::npos);
  EXPECT_NE(conf.find("\nid.do1_name=DO1 00:11:22:33:44:ff\n"), std::string::npos) << "the card's name has eth0's MAC";
  EXPECT_EQ(root.read("/frame/zelk/etc/sys_clock.json"),
            "{\"sys_clocks\": [{\"id\": 1, \"name\": \"Time of day\", \"type\": \"time of day\", "
            "\"enableAlarm\": 0, \"tz\": \"\"}]}\n");
  const std::string menus = root.read("/frame/zelk/app/bin/lcd_ui_menus.json");
  EXPECT_NE(menus.find("\"lcdMenuStructure\""), std::string::npos) << menus.substr(0, 200);
  EXPECT_NE(menus.find("system.frameName"), std::string::npos);
  const std::string layout = root.read("/frame" + layouts + "default.lay");
  // cJSON's formatted output puts a tab between the colon and the value, so the searched text
  // needs it too.
  EXPECT_NE(layout.find("\"name\":\t\"Default\""), std::string::npos) << layout.substr(0, 300);
  EXPECT_EQ(layout.find("\"uuid\""), std::string::npos) << "the head controller numbers it";
  EXPECT_NE(layout.find("\"sys_clock\""), std::string::npos) << "the rest of the layout is kept";

  // A second layout keeps what the programs or a user changed.
  root.write("/frame/zelk/etc/mv.conf", "mv_conf_version=1\n");
  root.write("/frame/zelk/etc/sys_clock.json", "{}\n");
  {
    // Run with no default layout this time. Both files now hold text that differs from the
    // defaults, so a rewrite would show in the comparisons below.
    testkit::ChildProcess run({program, root.path("/frame"), "--start-files"}, root.dir(), root.path("/out"));
    ASSERT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  EXPECT_EQ(root.read("/frame/zelk/etc/mv.conf"), "mv_conf_version=1\n");
  EXPECT_EQ(root.read("/frame/zelk/etc/sys_clock.json"), "{}\n");
}

TEST(FrameLayout, TheProgramRefusesAMacOrNameItCannotLayOut) {
  ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/simframe";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--mac", "00:11:22:33:44"}, "simframe: --mac: '00:11:22:33:44' is not a MAC address (six hexadecimal pairs "
                                    "separated by ':')\n"},
      {{"--mac", "00-11-22-33-44-55"}, "simframe: --mac: '00-11-22-33-44-55' is not a MAC address (six hexadecimal "
                                       "pairs separated by ':')\n"},
      {{"--product", "Two words"}, "simframe: --product: 'Two words' is not one word of 1 to 16 characters\n"},
      {{"--product", "SeventeenLetters1"},
       "simframe: --product: 'SeventeenLetters1' is not one word of 1 to 16 characters\n"},
      {{"--default-layout", "/no/such.lay", "--start-files"}, "simframe: cannot lay out /no/such.lay: "},
  };
  // In each case the value at fault is args[1], which labels a failed exit status. One child runs
  // per case, so one refusal cannot hide another.
  for (const auto& c : cases) {
    std::vector<std::string> argv = {program, root.path("/frame")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testkit::ChildProcess run(argv, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 1) << c.args[1];
    // Only the beginning is compared: for the missing layout file the system's own error text
    // follows the colon.
    EXPECT_EQ(run.output().rfind(c.message, 0), 0u) << run.output();
  }
}

TEST(FrameLayout, EachFrameKindSetsItsIdWordAndTheBoardsBehindTheLink) {
  // The frame code is also the second-highest byte of the ID word: 0xA9030000 holds 0x03 for code
  // 3 and 0x0A0A0000 holds 0x0A for code 10. In activeLanes a bit stands for a lane: 0xC007 is
  // lanes 0 to 2 with 14 and 15, 0xC01F is lanes 0 to 4 with the same two, and 0x3FFFFF is lanes 0
  // to 21. The last field counts the words the frame file describes for boards.
  struct Case {
    sim::FrameKind kind;
    uint32_t idWord;
    uint32_t frameCode;
    uint32_t activeLanes;
    size_t words;
  } cases[] = {
      // Lanes 14 and 15 (the switch's CPLD, the backplane mode) on every kind.
      {sim::FrameKind::kFR1, 0x01010000, 1, 0xC007, 0},
      {sim::FrameKind::kFR2, 0x02020000, 2, 0xC01F, 0},
      {sim::FrameKind::kFR5, 0xA9030000, 3, 0xFFFF, 8},
      {sim::FrameKind::kFR12, 0x0A0A0000, 10, 0x3FFFFF, 0},
      {sim::FrameKind::kNS1, 0x08080000, 8, 0xC007, 0},
      {sim::FrameKind::kNS2, 0x09090000, 9, 0xC01F, 0},
  };
  ScratchRoot root;
  for (const Case& c : cases) {
    sim::FrameLayoutOptions options;
    options.frame = c.kind;
    // The root is shared by all kinds, so this also shows that the ID word, frame file and switch
    // follow the new kind rather than staying as they were.
    sim::layOutFrame(root.dir(), options);  // over the previous kind's files
    UioWindow registers;
    ASSERT_TRUE(registers.open(0));
    EXPECT_EQ(registers.words()[0], c.idWord) << sim::frameKindName(c.kind);
    sim::FrameDescription frame;
    std::string error;
    ASSERT_TRUE(sim::parseFrameFile(root.read(sim::kFrameFilePath), frame, &error)) << error;
    EXPECT_EQ(frame.frameCode, c.frameCode);
    EXPECT_EQ(frame.activeLanes, c.activeLanes);
    EXPECT_EQ(frame.words.size(), c.words);
    // Name and kind must convert both ways, since the program takes the kind by name.
    EXPECT_EQ(sim::frameKindFromName(sim::frameKindName(c.kind)), c.kind);
    // The switch behind lane 15, both uplinks up at 1000 Mb/s, full duplex.
    sim::BoardStore store;
    ASSERT_TRUE(store.open(root.path(sim::kBoardStorePath), &error)) << error;
    EXPECT_TRUE(sim::SwitchModel::present(store));
    for (uint32_t phy : {3u, 4u})
      EXPECT_EQ(sim::SwitchModel::phyRegister(store, phy, 17), sim::SwitchModel::kStatusUp1000Full) << phy;
  }
  // FR5's backplane: new fan power, three tachometers per module, every fan and supply present.
  const sim::FrameDescription fr5 = sim::frameDescriptionOf(sim::FrameKind::kFR5);
  // Gives the value described for a register of a lane. An address that is not described gives
  // 0xDEAD and not 0, since 0 is a value expected below and a missing word would otherwise pass.
  auto wordAt = [&](uint32_t lane, uint32_t reg) {
    for (const auto& [at, value] : fr5.words)
      if (at == sim::WordAddress{lane, 0, 0, reg}) return value;
    return 0xDEADu;
  };
  EXPECT_EQ(wordAt(15, 1), 0x00020000u);
  // Three counts are packed ten bits apart: 103 from bit 0, 375 from bit 10 and 375 from bit 20.
  EXPECT_EQ(wordAt(15, 9), 103u | 375u << 10 | 375u << 20);
  EXPECT_EQ(wordAt(15, 10), 0u);
  EXPECT_EQ(wordAt(14, 4), 0xFu);
  EXPECT_FALSE(sim::frameKindFromName("FR3"));

  // The first layout of a window starts the 1-RU and 2-RU fans at 40 %.
  ScratchRoot fresh;
  // A new root is needed because the windows above have been laid out several times and keep what
  // they held.
  sim::layOutFrame(fresh.dir());
  UioWindow registers;
  ASSERT_TRUE(registers.open(0));
  // 102 is 40 % of 255. The speed word holds the same count, 335, in its lower and upper 16 bits.
  EXPECT_EQ(registers.words()[514], 102u);
  EXPECT_EQ(registers.words()[512], 335u | 335u << 16);
  EXPECT_EQ(registers.words()[14], 0u) << "no boards";

  // The boards present, one bit per lane, and no option bits.
  sim::FrameLayoutOptions withBoards;
  withBoards.frame = sim::FrameKind::kFR2;
  withBoards.ioBoards = 2;
  withBoards.ipBoards = 1;
  // The register window stays open across this layout, so the values read next also show that the
  // layout writes into the mapped file and does not put a new one in its place.
  sim::layOutFrame(fresh.dir(), withBoards);
  // 0xE has bits 1, 2 and 3 set: the two I/O boards take lanes 1 and 2, the IP board takes lane 3,
  // and lane 0 stays clear.
  EXPECT_EQ(registers.words()[14], 0xEu);
  EXPECT_EQ(registers.words()[15], 0u);
}

TEST(FrameLayout, TheProgramTakesAFrameKind) {
  ScratchRoot root;
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/simframe";
  {
    testkit::ChildProcess run({program, root.path("/frame"), "--frame", "FR5"}, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
    EXPECT_EQ(run.output(), "FR5 frame laid out under " + root.path("/frame") + "\n");
  }
  // FR5 has frame code 3, which must be the first entry of the frame file.
  EXPECT_EQ(root.read("/frame/sim/link/frame.conf").rfind("frame-code 3\n", 0), 0u);
  {
    // I/O boards on the slot lanes only: FR5's 14 and 15 are the supplies and the backplane.
    testkit::ChildProcess run({program, root.path("/frame"), "--frame", "FR5", "--io-boards", "15"}, root.dir(),
                              root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
    zorvix::sim::FrameDescription frame;
    ASSERT_TRUE(zorvix::sim::parseFrameFile(root.read("/frame/sim/link/frame.conf"), frame, nullptr));
    // A board shows by its ID word at device 0, block 0, address 0 of its lane, so collecting the
    // lanes of those words gives the boards in the file's order.
    std::vector<uint32_t> boardLanes;
    for (const auto& [at, value] : frame.words)
      if (value == zorvix::sim::kIoBoardIdWord && at.device == 0 && at.block == 0 && at.address == 0)
        boardLanes.push_back(at.lane);
    // Fifteen boards were asked for and thirteen are placed, on lanes 1 to 13; the program still
    // ends with 0.
    EXPECT_EQ(boardLanes, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  }
  {
    // IP boards on the slot lanes after the I/O boards.
    testkit::ChildProcess run({program, root.path("/frame"), "--frame", "FR5", "--io-boards", "12", "--ip-boards", "3"},
                              root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
    zorvix::sim::FrameDescription frame;
    ASSERT_TRUE(zorvix::sim::parseFrameFile(root.read("/frame/sim/link/frame.conf"), frame, nullptr));
    std::vector<uint32_t> ipLanes;
    for (const auto& [at, value] : frame.words)
      if (value == zorvix::sim::kIpBoardIdWord && at.device == 0 && at.block == 0 && at.address == 0)
        ipLanes.push_back(at.lane);
    // The twelve I/O boards fill lanes 1 to 12, which leaves only lane 13, so one of the three IP
    // boards asked for is placed.
    EXPECT_EQ(ipLanes, std::vector<uint32_t>{13});
  }
  {
    // An unknown kind is refused with a list of the names that are accepted.
    testkit::ChildProcess run({program, root.path("/frame"), "--frame", "FR4"}, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(run.output(), "simframe: --frame: 'FR4' is not a frame (FR1, FR2, FR5, FR12, NS1 or NS2)\n");
  }
}

TEST(MailboxFifoModel, TakesWordsAtItsPaceAndAppliesCrosspointsToTheBoards) {
  sim::BoardStore store;
  sim::MailboxFifoModel model(&store, {2, 2});
  auto page = model.openPage();
  using mailbox::MailboxPage;
  page->writeWord(MailboxPage::kSendData, 0x0290200F);
  page->writeWord(MailboxPage::kSendData, 0x04000000);
  page->writeWord(MailboxPage::kSendData, 0x02010001);  // the FIFO is full: lost
  // Two words fill the FIFO, so the third is counted as dropped and must be missing from the
  // commands at the end.
  EXPECT_EQ(model.dropped(), 1u);
  // Reading the status moves the model on, so the number and order of these reads matter: the
  // first still finds both words queued, the second finds room.
  EXPECT_EQ(page->readWord(MailboxPage::kStatus), MailboxPage::kReceiveEmpty | MailboxPage::kSendFull);
  EXPECT_EQ(page->readWord(MailboxPage::kStatus), MailboxPage::kReceiveEmpty);  // second read: one taken
  // The word taken was 0x0290200F: its lower half, 0x200F, is the value stored, and its byte 0x90
  // is the 144 of the address.
  EXPECT_EQ(store.read({0, 0, 150, 144}), 0x200Fu);
  // While stalled even drain takes nothing, so the second word stays queued until the stall is
  // lifted.
  model.setStalled(true);
  model.drain();
  EXPECT_EQ(model.queued(), 1u);
  model.setStalled(false);
  model.drain();
  // The words taken are kept in the order they were written.
  EXPECT_EQ(model.commands(), (std::vector<uint32_t>{0x0290200F, 0x04000000}));

  model.pushReply(0xCAFE);
  // Only the receive bit is looked at, since the reply must clear it whatever the sending side
  // shows.
  EXPECT_EQ(page->readWord(MailboxPage::kStatus) & MailboxPage::kReceiveEmpty, 0u);
  EXPECT_EQ(page->readWord(MailboxPage::kReceiveData), 0xCAFEu);
}
