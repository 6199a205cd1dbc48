// frontpaneld's start-up decisions and test modes, in process on the
// simulated panel; the bus client's intake with a real engine.
#include <gtest/gtest.h>

#include <cstring>

#include "common/util/Utilities.h"
#include "frontpaneld/FrontpaneldOptions.h"
#include "frontpaneld/TestModes.h"
#include "frontpaneld/bus/LCDUITLKClient.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace zorvix::frontpanel {
namespace {

// Checks what the daemon decides before it runs, from option parsing to product name and menu
// path, then the LED test modes and the handling of bus messages. The start-up tests call free
// functions directly, with files placed under a scratch root. The other tests build a rig in which
// a real panel object writes to a simulated device, and the expectations read that device's
// registers or LCD rows. In the bus tests a message passes through the client into the engine, and
// a tick then draws the result.
TEST(FrontpaneldStartup, TheI2cPathFollowsTheFrameSizeOrAZorvixProduct) {
  const struct {
    int frameSize;
    const char* product;
    bool registerWindow;
  } cases[] = {
      {kFrameUnknown, "Zorvix", true},      {kFrameUnknown, "zORVIX", true},
      {kFrame2RU, "ZORVIX-5RU", true},      {kFrame1RU, "Other", true},
      {kFrame5RU, "", true},                {kFrameUnknown, "Zorvix-5ru", false},
      {kFrameUnknown, "ZorviCore", false},  {kFrameUnknown, "Zorvix ", false},
  };
  // With the frame size unknown the product decides, and the whole name must match, ignoring case:
  // "zORVIX" passes while "Zorvix-5ru" and "Zorvix " with a trailing space do not. A known frame
  // size is enough by itself, even with an empty product.
  for (const auto& c : cases) {
    EXPECT_EQ(usesRegisterWindow(c.frameSize, c.product), c.registerWindow) << c.frameSize << " " << c.product;
  }
}

TEST(FrontpaneldStartup, ProductIsReadAsTextNeverRun) {
  testkit::ScratchRoot root;
  EXPECT_EQ(readProduct(), "");  // no file
  root.write("/tmp/eeprom", "SERIAL='1'\n");
  EXPECT_EQ(readProduct(), "");
  // PRODUCT need not start the line, and the value ends at its closing quote, so neither "export"
  // nor the SERIAL that follows leaks into the result.
  root.write("/tmp/eeprom", "export PRODUCT='Zorvix-5ru' SERIAL=x\n");
  EXPECT_EQ(readProduct(), "Zorvix-5ru");
  // A command in the file stays text: nothing runs, and the marker is never made.
  root.write("/tmp/eeprom", "PRODUCT=\"$(touch " + root.path("/tmp/ran") + ")\"\ntouch " + root.path("/tmp/ran") + "\n");
  // The returned text is not checked here; the test rests on the marker file. Its name is built
  // with root.path so that a shell running the line would create it exactly where exists() looks.
  readProduct();
  EXPECT_FALSE(root.exists("/tmp/ran"));
  // A long value is cut, not refused: 200 characters in, the first 127 out.
  root.write("/tmp/eeprom", "PRODUCT='" + std::string(200, 'p') + "'\n");
  EXPECT_EQ(readProduct(), std::string(127, 'p'));
  // A line break ends the value even inside open quotes, so the name stays a single line.
  root.write("/tmp/eeprom", "PRODUCT='two\nlines'\n");
  EXPECT_EQ(readProduct(), "two");
}

TEST(FrontpaneldStartup, MenuFileComesFromTheOptionTheRunningAppsPathOrTheDefault) {
  testkit::ScratchRoot root;
  EXPECT_EQ(menuFilePath(std::string("/x/menus.json")), "/x/menus.json");
  EXPECT_EQ(menuFilePath(std::nullopt), "/zelk/app/bin/lcd_ui_menus.json");
  // Just the first line of this file counts. It names a directory, to which "/lcd_ui_menus.json"
  // is appended, and it takes precedence over the built-in path but not over the option.
  root.write("/zelk/etc/runningAppsPath", "/zelk/apps/v2\n/ignored\n");
  EXPECT_EQ(menuFilePath(std::nullopt), "/zelk/apps/v2/lcd_ui_menus.json");
}

TEST(FrontpaneldStartup, FrameSizeOptionAndHelp) {
  // A status of -1 goes with options that were accepted; 0 follows the help text, 2 a frame size
  // outside the known ones and 1 a bad port. "0" and "abc" both count as no forced size, so they
  // print nothing and are not errors.
  const struct {
    std::vector<const char*> args;
    int status;
    int frameSize;
    const char* printed;
  } cases[] = {
      {{"-u", "5"}, -1, kFrame5RU, "Force device type = Zorvix 5RU\n"},
      {{"-u", "1"}, -1, kFrame1RU, "Force device type = Zorvix 1RU\n"},
      {{"-u", "0"}, -1, kFrameUnknown, ""},
      {{"-u", "abc"}, -1, kFrameUnknown, ""},
      {{"-u", "3"}, 2, kFrameUnknown, "Invalid Zorvix frame size. Try 1, 2 or 5\n"},
      {{"-x"}, 0, kFrameUnknown, kFrontpaneldHelp},
      {{"-m"}, 0, kFrameUnknown, kFrontpaneldHelp},
      {{"--bus-port", "0"}, 1, kFrameUnknown, ""},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("frontpaneld")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // argv ends in a null pointer as main's does, and the count passed below leaves it out: {"-u",
    // "5"} gives four entries and an argc of 3.
    argv.push_back(nullptr);
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    // Error output is discarded, so the printed column covers the normal stream alone. That is why
    // the bad port expects an empty text.
    std::FILE* errors = std::fopen("/dev/null", "w");
    FrontpaneldOptions options;
    const int status = parseFrontpaneldOptions(static_cast<int>(argv.size() - 1), argv.data(), options, out, errors,
                                               [] { return true; });
    // open_memstream makes text and size valid once the stream is flushed or closed, so the close
    // has to come before they are read. The buffer then belongs to the caller, hence the free at
    // the end of the loop.
    std::fclose(out);
    std::fclose(errors);
    EXPECT_EQ(status, c.status) << c.args[0];
    EXPECT_EQ(options.frameSize, c.frameSize) << c.args[0];
    EXPECT_EQ(std::string(text, size), c.printed) << c.args[0];
    std::free(text);
  }
}

// Members are built in declaration order: the bus is opened from the model and the panel takes the
// bus, so these lines cannot be reordered.
struct ModeRig {
  sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame2RU};
  // The wave LED keeps its channels in the order blue, green, red from 0x50 to 0x52, so they are
  // read backwards to form a colour.
  RgbColour wave() const { return {model.deviceRegister(0x38, 0x52), model.deviceRegister(0x38, 0x51), model.deviceRegister(0x38, 0x50)}; }
  RgbColour ethernet(int led) const {
    // An Ethernet LED's base register holds green, with red one above and blue two above, unlike
    // the wave LED's order.
    const uint8_t base = FrontPanel::ethernetLedRegister(led);
    return {model.deviceRegister(0x2A, base + 1), model.deviceRegister(0x2A, base), model.deviceRegister(0x2A, base + 2)};
  }
};

TEST(FrontpaneldTestModes, WaveTestShowsEachColourForHalfASecondThenOff) {
  ModeRig rig;
  std::vector<RgbColour> shown;
  // The test mode takes its delay as a callback. Reading the registers inside it captures what is
  // lit during each pause, and no real time passes.
  runWaveLedTest(rig.panel, [&](int ms) {
    EXPECT_EQ(ms, 500);
    shown.push_back(rig.wave());
  });
  EXPECT_EQ(shown, std::vector<RgbColour>(kTestColours.begin(), kTestColours.end()));
  EXPECT_EQ(rig.wave(), (RgbColour{0, 0, 0}));
}

TEST(FrontpaneldTestModes, EthernetTestLightsEachRowsPairThenSwitchesItOff) {
  ModeRig rig;
  std::vector<std::vector<RgbColour>> steps;
  runEthernetLedTest(rig.panel, [&](int ms) {
    EXPECT_EQ(ms, 100);
    steps.push_back({rig.ethernet(0), rig.ethernet(1), rig.ethernet(2), rig.ethernet(3)});
  });
  // Nine colours on LEDs 0 and 1 come first, then the same nine on LEDs 2 and 3, one pause each: 9
  // + 9 = 18. This must hold before steps[9 + i] is indexed below.
  ASSERT_EQ(steps.size(), 18u);
  const RgbColour off{0, 0, 0};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(steps[i], (std::vector<RgbColour>{kTestColours[i], kTestColours[i], off, off})) << i;
    EXPECT_EQ(steps[9 + i], (std::vector<RgbColour>{off, off, kTestColours[i], kTestColours[i]})) << i;
  }
  // The second pair goes dark after the last pause, so no recorded step shows it and the registers
  // are read again here.
  EXPECT_EQ(rig.ethernet(2), off);
  EXPECT_EQ(rig.ethernet(3), off);
}

// The client's intake with a real engine on the simulated panel.
struct IntakeRig {
  // The engine needs the client as its request sender and the client needs the engine as its
  // receiver, so the engine is built first and attached afterwards.
  IntakeRig() {
    LCDUISettings settings;
    settings.selectWaitMs = 0;
    ui = std::make_unique<LCDUI>(menus, kDefaultMenuConfiguration, panel, display, client, settings);
    client.attach(ui.get());
    ui->init();  // not connected: nothing goes out
  }
  ~IntakeRig() {
    // Detach before destroying the engine, or the client would be left holding a pointer to a dead
    // object.
    client.attach(nullptr);
    ui.reset();
  }
  // Builds a message as raw bytes: a JSON array line with the verb and path, a newline, the body,
  // and a closing NUL.
  void receive(const std::string& verb, const std::string& path, const std::string& body) {
    const std::string text = "[\"" + verb + "\", \"" + path + "\", 8, 0, 0]\n" + body;
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    TolkInternalMessage message(std::move(bytes));
    client.onMessage(message);
  }
  std::string line(int row) {
    // Messages change the engine's data but the LCD is drawn by a tick, so each call here also
    // advances the engine one step.
    ui->tick({});
    return model.lcdLine(row);
  }

  testkit::ScratchRoot root;
  sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame2RU};
  DisplayConfiguration display;
  MenuStructure menus = buildDefaultMenuStructure();
  LCDUITLKClient client{"localhost", 1};
  std::unique_ptr<LCDUI> ui;
};

TEST(PanelBusClient, DescriptorsInEitherFormBringTheHomeScreen) {
  for (const bool object : {false, true}) {
    SCOPED_TRACE(object ? "object of d_ members" : "array");
    IntakeRig rig;
    const std::string address =
        R"({"oid": "system.ipAddress", "type": "INT32", "widget": "WIDGET_IP_ADDRESS", "value": 3232235777})";
    const std::string name = R"({"oid": "system.frameName", "type": "STRING", "name": "Frame Name", "value": "Studio A"})";
    const std::string descriptors = object ? R"({"d_system.ipAddress": )" + address + R"(, "d_system.frameName": )" + name + "}"
                                           : "[" + address + ", " + name + "]";
    // A value before its descriptor has nothing to update.
    rig.receive("NOT", "system", R"({"param": {"frameName": "Early"}})");
    rig.receive("RSP", "system", R"({"paramDescriptor": )" + descriptors + "}");
    EXPECT_EQ(rig.line(0), "Studio A        ");
    // 3232235777 is 192 * 2^24 + 168 * 2^16 + 1 * 2^8 + 1. It is beyond the signed 32-bit range
    // although the type says INT32, so the value must survive as unsigned.
    EXPECT_EQ(rig.line(1), "192.168.1.1     ");
    EXPECT_EQ(rig.ui->state(), LCDUI::kHome);
  }
}

TEST(PanelBusClient, OnlyResponsesAndNotificationsReachThePanel) {
  IntakeRig rig;
  rig.receive("RSP", "system",
              R"({"paramDescriptor": [{"oid": "system.ipAddress", "type": "INT32", "widget": "WIDGET_IP_ADDRESS", "value": 1},
                                      {"oid": "system.frameName", "type": "STRING", "value": "Studio A"}]})");
  ASSERT_EQ(rig.line(0), "Studio A        ");
  for (const char* verb : {"GET", "SET", "CMD"}) {
    // One body carries both a new name and an active error alarm, so a wrongly accepted verb would
    // show in row 0 or in the wave LED's red register.
    rig.receive(verb, "system", R"({"param": {"frameName": "Changed"}, "alarm": {"A": {"severity": "ERROR", "message": "Bad", "active": true}}})");
  }
  EXPECT_EQ(rig.line(0), "Studio A        ");
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x52), 0u) << "no alarm colour";
  // The same as a notification: a bare value, then an object with "value".
  rig.receive("NOT", "system", R"({"param": {"frameName": "Studio B"}})");
  EXPECT_EQ(rig.line(0), "Studio B        ");
  rig.receive("NOT", "system", R"({"param": {"frameName": {"value": "Studio C"}}})");
  EXPECT_EQ(rig.line(0), "Studio C        ");
}

}  // namespace
}  // namespace zorvix::frontpanel
