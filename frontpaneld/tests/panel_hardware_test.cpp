// The panel's devices over both I2C paths, against the simulated panel.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frontpaneld/hardware/AxiIic.h"
#include "frontpaneld/hardware/FrontPanel.h"
#include "frontpaneld/hardware/RegisterWindow.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace zorvix::frontpanel {
namespace {

using testkit::ScratchRoot;

enum class Path { kI2cDev, kRegisterWindow };

// The simulated panel reached one way or the other, ready to use.
struct Rig {
  explicit Rig(Path path, int frameSize = kFrame2RU, sim::FrontPanelModelOptions options = {})
      : model([&] {
          // The frame size has to be in the options before the model is constructed, so the lambda
          // sets it on the by-value copy in the initialiser. The same number goes to FrontPanel,
          // which keeps the two in agreement.
          options.fiveRu = frameSize == kFrame5RU;
          return options;
        }()) {
    if (path == Path::kI2cDev) {
      bus = std::make_unique<I2cDevPanelBus>(model.openI2c());
    } else {
      window = model.openRegisters();
      AxiIicSettings settings;
      settings.pollMicros = 0;
      auto controller = std::make_unique<AxiIic>(*window, settings);
      // The request is connected before reset(), which itself raises one, so a new rig on the
      // register path starts with reinitRequests at 1 and tests that count set it to 0 first. The
      // lambda holds this, so a Rig must stay where it was built.
      controller->setReinitRequest([this] { ++reinitRequests; });
      controller->reset();
      // The raw pointer is taken before ownership moves to bus. It stays valid as long as bus
      // holds the controller and remains null on the kI2cDev path.
      iic = controller.get();
      bus = std::move(controller);
    }
    panel = std::make_unique<FrontPanel>(*bus, frameSize);
    model.clearRecords();
  }

  // Members are destroyed in reverse order, and the later ones depend on the earlier: the panel
  // uses the bus, the bus the window, and the window is opened from the model. Keep this order.
  sim::FrontPanelModel model;
  std::unique_ptr<WordRegisters> window;
  std::unique_ptr<PanelBus> bus;
  AxiIic* iic = nullptr;
  std::unique_ptr<FrontPanel> panel;
  int reinitRequests = 0;
};

class BothPaths : public ::testing::TestWithParam<Path> {};
INSTANTIATE_TEST_SUITE_P(Panel, BothPaths, ::testing::Values(Path::kI2cDev, Path::kRegisterWindow),
                         [](const auto& info) { return info.param == Path::kI2cDev ? "I2cDev" : "RegisterWindow"; });

TEST_P(BothPaths, ALineIsOneCommandAndSixteenCharactersOfThreeWritesEach) {
  Rig rig(GetParam());
  rig.panel->lcdInit();
  rig.model.clearRecords();
  rig.panel->lcdWriteLine(1, "IP");
  // One command and 16 characters make 17 bytes, and with three writes for each byte that is 17 *
  // 3 = 51. The clearing above keeps the writes of lcdInit() out of the count.
  EXPECT_EQ(rig.model.registerWrites(0x24), 51u);
  const auto latched = rig.model.lcdLatched();
  ASSERT_EQ(latched.size(), 17u);
  EXPECT_EQ(latched[0], std::make_pair(false, uint8_t(0xC0)));
  std::string text;
  for (size_t i = 1; i < latched.size(); ++i) {
    EXPECT_TRUE(latched[i].first);
    text += static_cast<char>(latched[i].second);
  }
  EXPECT_EQ(text, "IP              ");
  EXPECT_EQ(rig.model.lcdLine(1), "IP              ");
  EXPECT_NE(rig.model.viewText().find("|IP              |"), std::string::npos) << rig.model.viewText();

  // A long text is cut at the line's end; a put character lands where asked.
  rig.panel->lcdWriteLine(0, "0123456789abcdefXYZ");
  rig.panel->lcdPutChar(1, 15, '*');
  EXPECT_EQ(rig.model.lcdLine(0), "0123456789abcdef");
  EXPECT_EQ(rig.model.lcdLine(1), "IP             *");
}

TEST(PanelPaths, BothPathsLeaveTheSameView) {
  std::string views[2];
  for (Path path : {Path::kI2cDev, Path::kRegisterWindow}) {
    Rig rig(path, kFrame5RU);
    rig.panel->lcdInit();
    rig.panel->initLedDrivers();
    rig.panel->initEthernetLeds();
    rig.panel->lcdWriteLine(0, "Studio A");
    rig.panel->lcdWriteLine(1, "192.168.1.1");
    rig.panel->setWaveLedColour(kAllWaveLeds, 10, 20, 30);
    rig.panel->setEthernetLedColour(2, RgbColour{1, 2, 3});
    views[path == Path::kI2cDev ? 0 : 1] = rig.model.viewText();
  }
  EXPECT_EQ(views[0], views[1]);
  EXPECT_NE(views[0].find("|Studio A        |\n|192.168.1.1     |"), std::string::npos) << views[0];
}

TEST_P(BothPaths, KeypadBytesBecomeEventsUntilTheEmptyByte) {
  Rig rig(GetParam());
  // Bit 7 says that another byte follows, bit 6 marks a release and the low bits name the button:
  // 0x83 is press, code 3, more to come; 0x43 is release, code 3, end of list. The 0x3E behind it
  // waits for the next read and repeats the remembered button.
  rig.model.queueKeypadByte(0x83);  // press down, more follow
  rig.model.queueKeypadByte(0x43);  // release down, last
  rig.model.queueKeypadByte(0x3E);  // repeat of the last button
  EXPECT_EQ(rig.panel->readButtonEvents(), (std::vector<ButtonEvent>{{kPress, kDown}, {kRelease, kDown}}));
  EXPECT_EQ(rig.panel->readButtonEvents(), (std::vector<ButtonEvent>{{kRepeat, kDown}}));
  EXPECT_TRUE(rig.panel->readButtonEvents().empty());

  // Every code maps to a known button or to 0; the empty byte ends a list early.
  struct Case {
    uint8_t byte;
    ButtonEvent event;
  } cases[] = {{0x80, {kPress, kUp}},        {0x81, {kPress, kRight}}, {0x82, {kPress, kCentre}},
               {0xC4, {kRelease, kLeft}},    {0x85, {kPress, kNoButton}}, {0xFD, {kRelease, kNoButton}},
               {0x3E, {kRepeat, kNoButton}}};
  std::vector<ButtonEvent> expected;
  for (const auto& c : cases) {
    // Setting bit 7 keeps the seven bytes in one list; 0x3E goes in as 0xBE and is still a repeat.
    // It follows an unknown code, so what it repeats is kNoButton and not the kLeft before it.
    rig.model.queueKeypadByte(c.byte | 0x80);
    expected.push_back(c.event);
  }
  // 0x3F adds no event and ends the list, which leaves 0x00 for the next read, where code 0
  // without bit 6 is a press of up.
  rig.model.queueKeypadByte(0x3F);
  rig.model.queueKeypadByte(0x00);
  EXPECT_EQ(rig.panel->readButtonEvents(), expected);
  EXPECT_EQ(rig.panel->readButtonEvents(), (std::vector<ButtonEvent>{{kPress, kUp}}));
}

TEST(PanelKeys, AListStopsAtAThousandEvents) {
  Rig rig(Path::kI2cDev);
  // Every byte has bit 7 set, so the limit of 1000 is what ends the first read. The other 500 stay
  // in the queue and come with the second.
  for (int i = 0; i < 1500; ++i) rig.model.queueKeypadByte(0x80);
  EXPECT_EQ(rig.panel->readButtonEvents().size(), 1000u);
  EXPECT_EQ(rig.panel->readButtonEvents().size(), 500u);
}

TEST(PanelKeys, AKeyQueuedByAnotherProcessIsRead) {
  ScratchRoot root;
  sim::FrontPanelModelOptions options;
  options.rootDir = root.dir();
  Rig rig(Path::kRegisterWindow, kFrame2RU, options);
  const std::string program = std::string(ZORVIX_BINARY_DIR) + "/sim/frontpanel/frontpanel";
  for (const char* action : {"press", "release"}) {
    testkit::ChildProcess run({program, root.dir(), action, "centre"}, root.dir(), root.path("/out"));
    ASSERT_EQ(run.waitExit(std::chrono::seconds(20)), 0) << run.output();
  }
  // A wrong word is named; help exits 0. Neither queues a key.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string printed;
  } refusals[] = {
      {{program, root.dir(), "press", "sideways"}, 1,
       "frontpanel: 'sideways' is no key: up, down, left, right or centre\n"},
      {{program, root.dir(), "push", "up"}, 1, "frontpanel: 'push' is no action: press, release or repeat\n"},
      {{program, root.dir(), "press"}, 1, "usage: frontpanel ROOT press|release|repeat up|down|left|right|centre\n"},
      {{program, "--help"}, 0, "usage: frontpanel ROOT press|release|repeat up|down|left|right|centre\n"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.printed);
    testkit::ChildProcess run(r.args, root.dir(), root.path("/out"));
    EXPECT_EQ(run.waitExit(std::chrono::seconds(20)), r.status);
    EXPECT_EQ(run.output().rfind(r.printed, 0), 0u) << run.output();
  }
  // Both key runs have exited by now, so one read returns the two events in order. A key queued by
  // a refused call would show up here as an extra event.
  EXPECT_EQ(rig.panel->readButtonEvents(), (std::vector<ButtonEvent>{{kPress, kCentre}, {kRelease, kCentre}}));

  // The view file follows the LCD.
  rig.panel->lcdWriteLine(0, "hello");
  EXPECT_TRUE(testkit::waitUntil([&] {
    return testkit::readHostFile(root.path(sim::FrontPanelFiles::kView)).find("|hello           |") != std::string::npos;
  })) << testkit::readHostFile(root.path(sim::FrontPanelFiles::kView));
}

TEST(PanelLeds, WaveLedSelectionsOnSmallFrames) {
  struct Case {
    int selection;
    bool groupA, groupB;
  } cases[] = {{kBothGroups, true, true}, {kAllWaveLeds, true, true}, {kGroupA, true, false},
               {kGroupB, false, true},    {kNoWaveLeds, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    Rig rig(Path::kI2cDev, kFrame1RU);
    rig.panel->setWaveLedColour(c.selection, 255, 0, 0);
    // Each selected group costs three writes: both groups give 3 * (1 + 1) = 6 and none gives 0,
    // so an unselected group is not written at all, not even to black.
    EXPECT_EQ(rig.model.registerWrites(0x38), 3u * (c.groupA + c.groupB));
    // The registers of a group run blue, green, red, so a red of 255 lands in the third: 0x52 for
    // group A and 0x55 for group B.
    const uint8_t expectA[] = {0x00, 0x00, c.groupA ? uint8_t(0xFF) : uint8_t(0)};
    const uint8_t expectB[] = {0x00, 0x00, c.groupB ? uint8_t(0xFF) : uint8_t(0)};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rig.model.deviceRegister(0x38, 0x50 + i), expectA[i]);
      EXPECT_EQ(rig.model.deviceRegister(0x38, 0x53 + i), expectB[i]);
    }
  }
}

TEST(PanelLeds, FiveRuFramesSpreadFiveLedsOverBothChips) {
  Rig rig(Path::kRegisterWindow, kFrame5RU);
  rig.panel->initLedDrivers();
  rig.panel->setWaveLedIntensity(7);
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x43), 0xC3);
  EXPECT_EQ(rig.model.deviceRegister(0x3A, 0x43), 0xC3);
  rig.panel->setWaveLedColour(kNoWaveLeds, 300, 2, 3);  // the selection is ignored; 300 is full red
  // Five LEDs of three channels fill 15 registers in blue, green, red order, eight on the first
  // chip and seven on the second. LED 3 is split: blue and green in 0x56 and 0x57 of 0x38, red in
  // 0x50 of 0x3A.
  const uint8_t first[] = {3, 2, 255, 3, 2, 255, 3, 2};
  const uint8_t second[] = {255, 3, 2, 255, 3, 2, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.model.deviceRegister(0x38, 0x50 + i), first[i]) << i;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rig.model.deviceRegister(0x3A, 0x50 + i), second[i]) << i;
  const std::string view = rig.model.viewText();
  for (int led = 1; led <= 5; ++led) {
    EXPECT_NE(view.find("wave " + std::to_string(led) + "  rgb 255,2,3"), std::string::npos) << view;
  }
}

TEST(PanelLeds, EthernetLedsAreGreenRedBlueFromThreeNPlusTwo) {
  Rig rig(Path::kI2cDev);
  ASSERT_EQ(rig.panel->initEthernetLeds(), 0);
  EXPECT_EQ(rig.model.deviceRegister(0x2A, 0x01), 0x1D);
  EXPECT_EQ(rig.model.deviceRegister(0x2A, 0x12), 0xFF);
  for (int led = 0; led < 4; ++led) rig.panel->setEthernetLedColour(led, RgbColour{10 + led, 20 + led, 30 + led});
  rig.panel->setEthernetLedColour(4, RgbColour{99, 99, 99});  // no such LED
  for (int led = 0; led < 4; ++led) {
    // For LED 2 the base is 3 * 2 + 2 = 8: green 22 in register 8, red 12 in 9 and blue 32 in 10.
    // The refused LED 4 would have started at 14, the register checked after the loop.
    const int base = 3 * led + 2;
    EXPECT_EQ(rig.model.deviceRegister(0x2A, base), 20 + led);
    EXPECT_EQ(rig.model.deviceRegister(0x2A, base + 1), 10 + led);
    EXPECT_EQ(rig.model.deviceRegister(0x2A, base + 2), 30 + led);
  }
  EXPECT_EQ(rig.model.deviceRegister(0x2A, 14), 0);
  // The view counts Ethernet LEDs from 0, so "eth 3" is the last one, while it counts wave LEDs
  // from 1.
  EXPECT_NE(rig.model.viewText().find("eth 3  rgb 13,23,33"), std::string::npos) << rig.model.viewText();
}

TEST(PanelI2cDev, AFailedSelectSendsNothing) {
  Rig rig(Path::kI2cDev);
  rig.panel->setWaveLedColour(kGroupA, 1, 2, 3);
  rig.model.clearRecords();
  rig.model.failSelects(1);
  EXPECT_NE(rig.bus->writeByte(0x24, 2, 0x55), 0);
  uint8_t byte = 0;
  // One failed select is used up by one call, so it is set again for the read. The read after that
  // succeeds without any recovery step and gives 3, the blue written at the start.
  rig.model.failSelects(1);
  EXPECT_NE(rig.bus->readRegisters(0x38, 0x50, 1, &byte, 1), 0);
  EXPECT_EQ(rig.model.registerWrites(0x24) + rig.model.registerWrites(0x38), 0u);
  ASSERT_EQ(rig.bus->readRegisters(0x38, 0x50, 1, &byte, 1), 0);
  EXPECT_EQ(byte, 3);
}

// The demo's panel is written for days: the model keeps only the latest
// records, enough for any test to read what it just caused.
TEST(FrontPanelModel, RecordsKeepOnlyTheLatestWrites) {
  Rig rig(Path::kRegisterWindow);
  rig.panel->lcdInit();
  // Each line latches 17 bytes, so this many lines write about three times the limit and the early
  // ones must have been dropped.
  const size_t lines = sim::FrontPanelModel::kRecordLimit / 17 * 3;
  for (size_t i = 0; i < lines; ++i) {
    rig.panel->lcdWriteLine(static_cast<int>(i % 2), i + 1 == lines ? "last line" : "line " + std::to_string(i));
  }
  const auto latched = rig.model.lcdLatched();
  EXPECT_EQ(latched.size(), sim::FrontPanelModel::kRecordLimit);
  std::string tail;
  for (size_t i = latched.size() - 16; i < latched.size(); ++i) tail += static_cast<char>(latched[i].second);
  EXPECT_EQ(tail, "last line       ");
  EXPECT_EQ(rig.model.controllerWrites().size(), sim::FrontPanelModel::kRecordLimit);
  // What a test causes after clearing is all there.
  rig.model.clearRecords();
  rig.panel->lcdWriteLine(1, "IP");
  EXPECT_EQ(rig.model.lcdLatched().size(), 17u);
}

// ---- the controller's register sequences ------------------------------------

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t kControl = 0, kStatus = 1, kCommand = 2, kData = 3;

TEST(AxiIicController, ResetInitialiseAndWriteSequences) {
  sim::FrontPanelModel model;
  auto window = model.openRegisters();
  AxiIicSettings settings;
  settings.pollMicros = 0;
  AxiIic iic(*window, settings);
  int requests = 0;
  iic.setReinitRequest([&] { ++requests; });
  EXPECT_EQ(iic.clockDivider(), 132u);
  iic.reset();
  EXPECT_EQ(model.controllerWrites(),
            (Writes{{kControl, 1}, {kControl, (132u << 16) | 1}, {kControl, (132u << 16) | 2}, {kCommand, 0x10}}));
  EXPECT_EQ(requests, 1);

  model.clearRecords();
  const uint8_t data[] = {0xAB, 0xCD};
  EXPECT_EQ(iic.writeRegisters(0x38, 0x50, 1, data, 2), 0);
  // The upper part of the command word counts the bytes that follow: address, register and two
  // data bytes make 4. 0x70 is the device address 0x38 shifted left by one, with the write bit 0.
  EXPECT_EQ(model.controllerWrites(),
            (Writes{{kCommand, (4u << 8) | 0x13}, {kData, 0x70}, {kData, 0x50}, {kData, 0xAB}, {kData, 0xCD}}));
  EXPECT_EQ(model.deviceRegister(0x38, 0x51), 0xCD);
}

TEST(AxiIicController, ReadsGoInChunksOfThirtyTwo) {
  Rig rig(Path::kRegisterWindow);
  for (int i = 0; i < 40; ++i) rig.bus->writeByte(0x38, static_cast<uint8_t>(0x80 + i), static_cast<uint8_t>(i + 1));
  rig.model.clearRecords();
  uint8_t out[40] = {};
  ASSERT_EQ(rig.bus->readRegisters(0x38, 0x80, 1, out, 40), AxiIic::kReadOk);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], i + 1) << i;
  auto chunk = [](uint32_t reg, uint32_t length) {
    return Writes{{kCommand, (2u << 8) | 0x13}, {kData, 0x70},  {kData, reg},
                  {kCommand, 0x103},           {kData, 0x71}, {kCommand, (length << 8) | 0x1C}};
  };
  // The 40 bytes are split into 32 and 8, and the second chunk starts at 0x80 + 32 = 0xA0. Each
  // chunk sends the register again and then the read address 0x71, while the status write comes
  // once, before the first.
  Writes expected{{kStatus, 7}};
  for (const auto& w : chunk(0x80, 32)) expected.push_back(w);
  for (const auto& w : chunk(0xA0, 8)) expected.push_back(w);
  EXPECT_EQ(rig.model.controllerWrites(), expected);
}

TEST(AxiIicController, EachReadResultComesFromTheController) {
  struct Case {
    const char* name;
    std::function<void(sim::FrontPanelModel&)> fault;
    int result;
  } cases[] = {
      {"healthy", [](sim::FrontPanelModel&) {}, AxiIic::kReadOk},
      {"never idle", [](sim::FrontPanelModel& m) { m.setNeverIdle(true); }, AxiIic::kNotIdle},
      {"FIFOs full", [](sim::FrontPanelModel& m) { m.setFifosFull(true); }, AxiIic::kNoRoom},
      {"slow transfer", [](sim::FrontPanelModel& m) { m.setBusyPolls(150); }, AxiIic::kChunkNotIdle},
      {"failed transfer", [](sim::FrontPanelModel& m) { m.latchOnNextTransfer(0x2); }, AxiIic::kFailedTransfer},
      {"odd status", [](sim::FrontPanelModel& m) { m.latchOnNextTransfer(0x8); }, AxiIic::kBadStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Path::kRegisterWindow);
    rig.bus->writeByte(0x2A, 5, 0x42);
    c.fault(rig.model);
    uint8_t byte = 0;
    EXPECT_EQ(rig.bus->readRegisters(0x2A, 5, 1, &byte, 1), c.result);
    if (c.result == AxiIic::kReadOk) {
      EXPECT_EQ(byte, 0x42);
    }
    // Whatever the fault, the controller works again once it is gone.
    rig.model.setNeverIdle(false);
    rig.model.setFifosFull(false);
    rig.model.setBusyPolls(0);
    // The byte is cleared so that a value left from the healthy read cannot pass for a new one. A
    // fault latched for the next transfer has no reset above, since that one transfer uses it up.
    byte = 0;
    EXPECT_EQ(rig.bus->readRegisters(0x2A, 5, 1, &byte, 1), AxiIic::kReadOk);
    EXPECT_EQ(byte, 0x42);
  }
}

TEST(AxiIicController, AHeldDataLineReinitialisesTheBus) {
  Rig rig(Path::kRegisterWindow);
  rig.model.holdDataLine(true);
  uint8_t byte = 0;
  rig.bus->writeByte(0x38, 0x50, 0x11);
  // The count starts over because the rig's own reset() already asked once. The write above left
  // the line held, so the request counted below comes from the read.
  rig.reinitRequests = 0;
  // The bus is initialised again (which frees the line) and the read goes on.
  EXPECT_EQ(rig.bus->readRegisters(0x38, 0x50, 1, &byte, 1), AxiIic::kReadOk);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(rig.reinitRequests, 1);
}

TEST(AxiIicController, AFatalStatusDuringInitialisationEndsAndStillAsksForReinit) {
  testkit::LogCapture log;
  Rig rig(Path::kRegisterWindow);
  rig.reinitRequests = 0;
  rig.model.setFatalBits(0x4);
  rig.iic->reset();  // returns at all: the chain of resets is bounded
  EXPECT_GE(rig.reinitRequests, 1);
  EXPECT_TRUE(log.contains("giving up")) << testing::PrintToString(log.lines());
  rig.model.setFatalBits(0);
  uint8_t byte = 0;
  EXPECT_EQ(rig.bus->readRegisters(0x38, 0x50, 1, &byte, 1), AxiIic::kReadOk);
}

TEST(RegisterWindow, AWindowOfUnknownSizeIsNotMapped) {
  ScratchRoot root;
  testkit::LogCapture log;
  // Each step supplies one more piece, so the mapping fails one stage later each time: size file
  // missing, size not a number, device missing, then success.
  UioWindow window;
  EXPECT_FALSE(mapAxiIicController(window));
  EXPECT_TRUE(log.contains("open /sys/class/uio/uio0/maps/map0/size")) << testing::PrintToString(log.lines());
  root.write("/sys/class/uio/uio0/maps/map0/size", "lots\n");
  EXPECT_FALSE(mapAxiIicController(window));
  EXPECT_TRUE(log.contains("Cound not parse size"));
  root.write("/sys/class/uio/uio0/maps/map0/size", "0x1000\n");
  EXPECT_FALSE(mapAxiIicController(window));
  EXPECT_TRUE(log.contains("open /dev/uio0"));
  // The size file says 0x1000, read as hexadecimal, so the device file is given the same 4096
  // bytes to back the whole mapping.
  root.write("/dev/uio0", std::string(0x1000, '\0'));
  EXPECT_TRUE(mapAxiIicController(window));
  EXPECT_FALSE(window.words() == nullptr);
}

}  // namespace
}  // namespace zorvix::frontpanel
