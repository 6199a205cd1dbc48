// The panel engine, stepped by hand on the simulated panel with a recording bus.
#include <gtest/gtest.h>

#include <thread>

#include "common/util/Utilities.h"
#include "frontpaneld/engine/LCDUI.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/WaitUntil.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace zorvix::frontpanel {
namespace {

// Drives the panel engine one tick at a time and checks what it draws, lights and asks for. A rig
// joins the engine to a simulated panel and to a recorder that keeps outgoing requests as text;
// tests play the bus by feeding descriptors, values and alarms back in. Fed data appears on the
// LCD at the next tick, so a step comes between an update and its check. Timeouts are counted in
// ticks, which lets the tests hit their exact boundaries. The last tests feed the engine from a
// second thread.
struct Request {
  std::string verb, path, body;
};

class RecordingRequests : public PanelRequests {
 public:
  void sendGet(const std::string& path, const cJSON* body) override { add("GET", path, body); }
  void sendSet(const std::string& path, const cJSON* body) override { add("SET", path, body); }
  std::vector<Request> all() {
    // Returns a copy made under the lock, so a caller can go through it while another thread is
    // still sending.
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Called on the sending thread, after the request is recorded. The member itself has no lock, so
  // set it before anything can send.
  std::function<void(const Request&)> onSend;

 private:
  void add(const char* verb, const std::string& path, const cJSON* body) {
    // The body becomes text at once, so the record does not depend on how long the caller keeps
    // its JSON tree.
    Request r{verb, path, jsonToString(body)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(r);
    }
    // Runs after the lock is released; a hook that calls all() would otherwise deadlock on this
    // mutex.
    if (onSend) onSend(r);
  }
  std::mutex mutex_;
  std::vector<Request> sent_;
};

const char* const kIpDescriptor =
    R"({"oid": "system.ipAddress", "type": "INT32", "name": "IP Address", "widget": "WIDGET_IP_ADDRESS", "value": 3232235777})";
const char* const kNameDescriptor = R"({"oid": "system.frameName", "type": "STRING", "name": "Frame Name", "value": "Studio A"})";

struct EngineRig {
  // A wait of 0 suits tests that feed their data between ticks. A test that answers from another
  // thread while the engine is inside a tick passes a positive wait.
  explicit EngineRig(MenuStructure structure = buildDefaultMenuStructure(), int waitMs = 0)
      : menus(std::move(structure)) {
    LCDUISettings settings;
    settings.selectWaitMs = waitMs;
    ui = std::make_unique<LCDUI>(menus, "ZorviCore", panel, display, requests, settings);
  }
  // The engine refers to the panel, display, requests and menus, so it has to go before them.
  ~EngineRig() { ui.reset(); }

  // The events go in with the first tick alone; the remaining n - 1 ticks are idle. One press
  // therefore counts once, however many steps follow.
  void step(int n = 1, std::vector<ButtonEvent> events = {}) {
    for (int i = 0; i < n; ++i) ui->tick(i == 0 ? events : std::vector<ButtonEvent>{});
  }
  void press(int button) { step(1, {{kPress, button}}); }
  void update(const std::string& oidText, const std::string& item) {
    CJSONPtr json = parseCJSONPtr(item);
    ui->updateParam(QLPOID(oidText, 2), json.get());
  }
  // Home needs the frame name and the IP address, then a tick to switch. A failed ASSERT in a
  // helper leaves just the helper, so the calling test would carry on.
  void goHome() {
    ui->init();
    update("system.frameName", kNameDescriptor);
    update("system.ipAddress", kIpDescriptor);
    step();
    ASSERT_EQ(ui->state(), LCDUI::kHome);
  }
  // Reads what was last drawn and does not tick, so step first after an update.
  std::string line(int row) const { return model.lcdLine(row); }
  size_t gets() {
    size_t n = 0;
    for (const auto& r : requests.all()) n += r.verb == "GET";
    return n;
  }

  // Declared first and so destroyed last: the engine's log lies under this root and is still
  // written while the engine shuts down.
  testkit::ScratchRoot root;
  sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame1RU};
  DisplayConfiguration display;
  RecordingRequests requests;
  MenuStructure menus;
  std::unique_ptr<LCDUI> ui;
};

// Files the given configuration under "ZorviCore", the name EngineRig asks for. If the text is
// refused, the test is marked failed with the reason but the structure is still returned.
MenuStructure menusFrom(const std::string& configuration) {
  MenuStructure structure;
  std::string reason;
  EXPECT_TRUE(readMenuStructure(R"({"lcdMenuStructure": {"configurations": {"ZorviCore": )" + configuration + "}}}",
                                structure, reason))
      << reason;
  return structure;
}

TEST(LcdEngine, ConfigurationsThatCannotBeShownAreRefused) {
  testkit::ScratchRoot root;
  sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame1RU};
  DisplayConfiguration display;
  RecordingRequests requests;
  const MenuStructure builtIn = buildDefaultMenuStructure();
  EXPECT_THROW(LCDUI(builtIn, "Other", panel, display, requests), std::runtime_error);
  // The sole group is hidden, and hidden groups do not count as something to show, so this is as
  // good as no menu.
  const MenuStructure hidden = menusFrom(R"({"menu": [{"name": "Init", "hidden": true, "menu": [{"oid": "system.x"}]}]})");
  // A try block rather than EXPECT_THROW, because the message text is checked as well as the type.
  try {
    LCDUI ui(hidden, "ZorviCore", panel, display, requests);
    ADD_FAILURE() << "an empty configuration was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Empty configuration: ZorviCore. Aborting.");
  }
}

TEST(LcdEngine, InitAsksForTheHomeValuesOrTheInitGroup) {
  EngineRig plain;
  plain.ui->init();
  ASSERT_EQ(plain.requests.all().size(), 1u);
  EXPECT_EQ(plain.requests.all()[0].path, "system");
  EXPECT_EQ(plain.requests.all()[0].body,
            R"({"paramDescriptor":{"objectName":["ipAddress","frameName","ethPort1Status","ethPort2Status","frameType"]}})");

  // In the Init group "name" says which home value an entry fills and "oid" where it is fetched.
  // The oid is split at its last dot: "hvki.system.frameName" asks path "hvki.system" for
  // "frameName".
  EngineRig custom(menusFrom(R"({"menu": [
      {"name": "Init", "hidden": true, "menu": [{"name": "system.frameName", "oid": "hvki.system.frameName"},
                                                {"name": "system.ipAddress", "oid": "system.ipAddress"}]},
      {"name": "Net", "menu": [{"oid": "system.netmask"}]}]})"));
  custom.ui->init();
  custom.ui->init();  // built once, sent every time
  const auto sent = custom.requests.all();
  // The two entries have different paths and cannot share a GET, so each init sends two, and two
  // calls make four.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "hvki.system");
  EXPECT_EQ(sent[0].body, R"({"paramDescriptor":{"objectName":["frameName"]}})");
  EXPECT_EQ(sent[1].path, "system");
  EXPECT_EQ(sent[1].body, R"({"paramDescriptor":{"objectName":["ipAddress"]}})");
  custom.update("hvki.system.frameName", R"({"oid": "hvki.system.frameName", "type": "STRING", "name": "Name", "value": "Tunnelled"})");
  custom.update("system.ipAddress", kIpDescriptor);
  custom.step();
  EXPECT_EQ(custom.line(0), "Tunnelled       ");
}

TEST(LcdEngine, StartsUpUntilBothHomeValuesAreKnown) {
  EngineRig rig;
  rig.ui->init();
  rig.update("system.frameName", kNameDescriptor);
  rig.update("system.ipAddress", R"({"value": 1})");  // a value before its descriptor creates nothing
  rig.step();
  EXPECT_EQ(rig.line(0), "Starting up...  ");
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x52), 200);  // the starting-up colour
  // With the step above this makes 99 ticks, one short of the repeat, so init's GET is still the
  // only one.
  rig.step(98);
  EXPECT_EQ(rig.gets(), 1u);
  rig.step();
  EXPECT_EQ(rig.gets(), 2u);  // again after 100 steps
  rig.step(100);
  EXPECT_EQ(rig.gets(), 3u);
  rig.update("system.ipAddress", kIpDescriptor);
  rig.step();
  EXPECT_EQ(rig.ui->state(), LCDUI::kHome);
  EXPECT_EQ(rig.line(0), "Studio A        ");
  EXPECT_EQ(rig.line(1), "192.168.1.1     ");
  // Two updates reach the engine before one tick, the first wrapped in an object and the second
  // bare. The later one is what gets drawn.
  rig.update("system.frameName", R"({"value": "Studio B"})");
  rig.update("system.frameName", R"("Studio C")");  // a bare value
  rig.step();
  EXPECT_EQ(rig.line(0), "Studio C        ");
}

TEST(LcdEngine, WalksTheMenuWindowAndGoesHome) {
  EngineRig rig(menusFrom(R"({"menu": [{"name": "A", "menu": [{"oid": "system.a"}]}, {"name": "B", "menu": [{"oid": "system.b"}]},
      {"name": "C", "menu": [{"oid": "system.c"}]}, {"name": "Hidden", "hidden": true, "menu": [{"oid": "system.h"}]}]})"));
  rig.goHome();
  rig.press(kLeft);
  EXPECT_EQ(rig.ui->state(), LCDUI::kHome);
  rig.press(kDown);
  ASSERT_EQ(rig.ui->state(), LCDUI::kMenu);
  EXPECT_EQ(rig.line(0), ">A              ");
  EXPECT_EQ(rig.line(1), " B              ");
  rig.press(kDown);
  EXPECT_EQ(rig.ui->menuPosition(), 1u);
  EXPECT_EQ(rig.ui->viewPosition(), 0u);
  EXPECT_EQ(rig.line(1), ">B              ");
  // The LCD has two rows, so the third item scrolls the window: the menu position becomes 2 and
  // the view starts at 1, with the cursor on the lower row.
  rig.press(kDown);
  EXPECT_EQ(rig.ui->viewPosition(), 1u);
  EXPECT_EQ(rig.line(0), " B              ");
  EXPECT_EQ(rig.line(1), ">C              ");
  // Counting register writes also catches a redraw of identical text, which comparing the rows
  // would miss.
  const size_t writes = rig.model.registerWrites(0x24);
  rig.press(kDown);  // the hidden group is not there: nothing moves, nothing is drawn
  EXPECT_EQ(rig.model.registerWrites(0x24), writes);
  rig.press(kLeft);  // back from the root: home
  EXPECT_EQ(rig.ui->state(), LCDUI::kHome);
  rig.press(kRight);  // the menu reopens where it was
  EXPECT_EQ(rig.line(1), ">C              ");
  // The idle count starts again at the key press: 499 quiet ticks keep the menu open and the 500th
  // closes it.
  rig.step(499);
  EXPECT_EQ(rig.ui->state(), LCDUI::kMenu);
  rig.step();
  EXPECT_EQ(rig.ui->state(), LCDUI::kHome);
}

TEST(LcdEngine, EditsALeafAndSendsTheSet) {
  EngineRig rig;
  rig.goHome();
  rig.press(kRight);   // menu: Config
  rig.press(kRight);   // into Config
  rig.press(kCentre);  // into Network: the unknown leaves are asked for
  // The IP address has been known since goHome, so this last request leaves it out and names just
  // restartNetwork.
  const auto asked = rig.requests.all();
  EXPECT_EQ(asked.back().body,
            R"({"paramDescriptor":{"objectName":["restartNetwork"],"arguments":{"menuType":"frontPanelLCD16x2"}}})");
  EXPECT_EQ(rig.line(0), ">IP Address     ");
  rig.press(kRight);  // the leaf is known: GET, then the editor
  ASSERT_EQ(rig.ui->state(), LCDUI::kEditing);
  EXPECT_EQ(rig.requests.all().back().body,
            R"({"paramDescriptor":{"objectName":["ipAddress"],"arguments":{"menuType":"frontPanelLCD16x2"}}})");
  EXPECT_EQ(rig.line(0), "IP Address:     ");
  rig.press(kDown);  // 192 -> 92
  rig.press(kCentre);
  EXPECT_EQ(rig.requests.all().back().verb, "SET");
  EXPECT_EQ(rig.requests.all().back().path, "system");
  // The address goes out as one number: 92 * 2^24 + 168 * 2^16 + 1 * 2^8 + 1 = 1554514177.
  EXPECT_EQ(rig.requests.all().back().body, R"({"param":{"ipAddress":1554514177}})");
  // The tick that took the press drew "SET"; it stays through 24 more, and the 25th returns to the
  // menu on the same item.
  for (int i = 1; i < 25; ++i) {
    rig.step();
    ASSERT_EQ(rig.line(1), "SET             ") << i;
  }
  rig.step();
  EXPECT_EQ(rig.ui->state(), LCDUI::kMenu);
  EXPECT_EQ(rig.line(0), ">IP Address     ");

  // A leaf without its parameter does not open.
  rig.press(kDown);
  rig.press(kRight);
  EXPECT_EQ(rig.ui->state(), LCDUI::kMenu);
}

// Entering a group requests its unknown leaves and waits up to the given 100 ms, so an answer in
// that time is shown by the same key press.
TEST(LcdEngine, ADescriptorArrivingDuringTheWaitIsUsed) {
  EngineRig rig(menusFrom(R"({"menu": [{"name": "Names", "menu": [{"oid": "system.frameName"}, {"oid": "system.systemName"}]}]})"), 100);
  rig.goHome();
  std::thread answer;
  rig.requests.onSend = [&](const Request& r) {
    // Skips requests that do not concern systemName, and starts one answer at most: assigning to a
    // thread that is still joinable would end the program.
    if (r.body.find("systemName") == std::string::npos || answer.joinable()) return;
    // The hook runs inside the engine's own tick, so the answer comes from a second thread, as it
    // would from the bus, while the tick waits.
    answer = std::thread([&] {
      rig.update("system.systemName", R"({"oid": "system.systemName", "type": "STRING", "name": "System", "value": "S"})");
    });
  };
  rig.press(kRight);
  rig.press(kRight);  // into Names: asks for systemName and waits
  // The thread uses the rig and must finish before the checks. If no request matched it was never
  // started, and joining it would throw.
  if (answer.joinable()) answer.join();
  // The label "System" comes from the descriptor's name, so seeing it shows that the answer
  // arrived in time to be drawn.
  EXPECT_EQ(rig.line(1), " System         ");
}

TEST(LcdEngine, AlarmsAlternateWithTheFrameName) {
  EngineRig rig;
  rig.goHome();
  TLKAlarm alarm(QLPOID("frontpaneld", "dispatcherDisconnect"), TLKAlarm::kError, "Int Conn Error", true);
  rig.ui->addAlarm(alarm);
  rig.step();
  EXPECT_EQ(rig.line(0), "Int Conn Error  ");
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x52), 255);
  // One tick drew the alarm and 98 more make 99, so the row must not have changed over yet.
  rig.step(98);
  EXPECT_EQ(rig.line(0), "Int Conn Error  ");
  rig.step();  // the 100th step
  EXPECT_EQ(rig.line(0), "Studio A        ");
  rig.step(100);
  EXPECT_EQ(rig.line(0), "Int Conn Error  ");
  // Sending the same alarm again as inactive withdraws it. The next tick shows the name and
  // restores the colour, without waiting for the 100-tick change.
  alarm.setActive(false);
  rig.ui->addAlarm(alarm);
  rig.step();
  EXPECT_EQ(rig.line(0), "Studio A        ");
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x52), 0);  // the wave colour (0,255,255) again
  EXPECT_EQ(rig.model.deviceRegister(0x38, 0x51), 255);
}

TEST(LcdEngine, EthernetLedsFollowTheFrameTypeAndPortStatus) {
  EngineRig rig;
  rig.goHome();
  // The descriptor's own oid is a dummy "x.y"; the engine files the parameter under the oid passed
  // with the update.
  auto status = [&](int port, int value) {
    rig.update("system.ethPort" + std::to_string(port) + "Status",
               R"({"oid": "x.y", "type": "INT32", "name": "p", "value": )" + std::to_string(value) + "}");
  };
  auto green = [&](int led) { return rig.model.deviceRegister(0x2A, FrontPanel::ethernetLedRegister(led)); };
  // Until a frame type is known, port 1 drives LED 0 and port 2 drives LED 1.
  status(1, 1);
  status(2, 2);
  rig.step();
  EXPECT_EQ(green(0), 255);  // active
  EXPECT_EQ(green(1), 4);    // standby
  // Frame type 2 moves the ports to the other pair, in reverse: port 1 to LED 3 and port 2 to LED
  // 2.
  rig.update("system.frameType", R"({"oid": "system.frameType", "type": "INT32", "value": 2})");
  rig.step();
  EXPECT_EQ(rig.ui->frameType(), 2);
  EXPECT_EQ(green(3), 255);
  EXPECT_EQ(green(2), 4);
  // Type 5 is not taken over and 2 stays in force, so port 1's new status 3 still lands on LED 3
  // and turns it off.
  rig.update("system.frameType", R"({"value": 5})");
  status(1, 3);
  rig.step();
  EXPECT_EQ(rig.ui->frameType(), 2);
  EXPECT_EQ(green(3), 0);  // off
  EXPECT_STREQ(LCDUI::frameTypeName(5), "??");

  // The log holds what was drawn and lit.
  const std::string logFile = rig.root.path("/tmp/lcdui0.log");
  rig.ui.reset();  // writes what is queued
  const std::string text = testkit::readHostFile(logFile);
  for (const char* line : {"LCD row(0): Studio A", "WAVE LED: 0,255,255", "ETH LED(1): 0,255,255", "ETH LED(0): 0,255,255"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// Updates, alarms and ticks overlap freely here, so the exact screen at any moment is unknown; the
// test asks that the engine keeps running and ends in a sensible state.
TEST(LcdEngine, TheBusThreadFeedsWhileStepsRun) {
  EngineRig rig;
  rig.goHome();
  std::atomic<bool> done{false};
  std::thread bus([&] {
    for (int i = 0; i < 2000; ++i) {
      rig.update("system.frameName", R"({"value": "Frame )" + std::to_string(i % 10) + R"("})");
      // Five alarm ids take turns, and each flips between active and inactive: a0 is raised at i =
      // 0 and withdrawn at i = 5. At the end a1 and a3 are still active.
      rig.ui->addAlarm(TLKAlarm(QLPOID("system", "a" + std::to_string(i % 5)), 2 + i % 3, "Alarm", i % 2 == 0));
      rig.update("system.x" + std::to_string(i % 20), R"({"oid": "s.x", "type": "INT32", "value": 1})");
    }
    done = true;
  });
  // Each seventh press is Left and the rest are Down, so the engine keeps opening the menu, moving
  // in it and leaving while data arrives.
  for (int i = 0; !done; ++i) rig.step(1, {{kPress, i % 7 == 0 ? kLeft : kDown}});
  bus.join();
  // 600 idle ticks exceed the 500-tick menu timeout, so the engine is back home whatever the last
  // key was.
  rig.step(600);
  // Alarms remain active and alternate with the name, so row 0 may hold either, depending on how
  // many ticks have run.
  const std::string line0 = rig.line(0);
  EXPECT_TRUE(line0.rfind("Frame ", 0) == 0 || line0.rfind("Alarm", 0) == 0) << line0;
}

}  // namespace
}  // namespace zorvix::frontpanel
