// The manager's scanners and start-up set-up in process, on a simulated FR2
// (the link daemon over the simulated boards, the register window and SRAM
// files under a scratch root), with short periods, a recording description
// and a recording bus sender: the monitor stopping hung scanners and the
// restart, the link-failure marker, the FPGA-load marker, the temperature
// read and the fan units' configuration file.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/client/ITolkInternalClient.h"
#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardModel.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/manager/testing/InterimFrame.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace {

using namespace zorvix::router;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;
using std::chrono::milliseconds;

// Takes the place of the bus: each message is kept as its JSON text in the order sent. The
// manager's threads send while the test thread counts, so the list is touched only under the
// mutex.
class RecordingSender : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unformatted printing puts no blanks between tokens, so the fragments the tests search for
    // must be written just as compactly. The text is allocated by cJSON and is freed here after
    // the copy; a body that can't be printed is still recorded, as an empty string.
    char* text = cJSON_PrintUnformatted(message.getBody());
    bodies_.emplace_back(text != nullptr ? text : "");
    cJSON_free(text);
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
  // Counts messages, not occurrences: a body holding the fragment twice adds one.
  size_t count(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& body : bodies_) n += body.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  // Returns a copy, so a test can walk the list while the scanners go on sending.
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// Keeps what the manager hands it; alarm 0 follows the two flags.
class RecordingDescription : public InterimDeviceDescription {
 public:
  // With no description loaded, the start goes through the set-up from detected hardware, which
  // the trigger-word test relies on.
  bool load() override { return false; }
  void loadDetectedHardware(const std::array<uint32_t, 4>& words) override { triggerWords = words; }
  void setContainerVersion(const std::string& v) override { version = v; }
  bool setLinkFailFlag(bool flag) override { return setFlag(linkFail_, flag); }
  bool setFpgaLoadFailFlag(bool flag) override { return setFlag(fpgaFail_, flag); }
  // Every reading is appended, repeats included, because the failing-read test checks the whole
  // sequence. The list is filled before the atomic changes, so a value seen in fpgaTemperature is
  // already in the list.
  bool setFpgaTemperature(int32_t t) override {
    {
      std::lock_guard<std::mutex> lock(readingsMutex_);
      fpgaReadings_.push_back(t);
    }
    // The exchange stores and compares in one step; the result is true only when the value differs
    // from the last one.
    return fpgaTemperature.exchange(t) != t;
  }
  std::vector<int32_t> fpgaReadings() {
    std::lock_guard<std::mutex> lock(readingsMutex_);
    return fpgaReadings_;
  }
  int32_t getFpgaTemperature() const override { return fpgaTemperature; }
  bool setControllerTemperature(int32_t t) override { return controllerTemperature.exchange(t) != t; }
  // The number n only goes into the text; the value is the state of alarm 0 whatever n is. Key
  // "state" with n = 0 gives "state0=4" while a flag is up and "state0=0" otherwise.
  cJSON* createJSONAlarmParam(const std::string& key, int n) const override {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "alarmParam", (key + std::to_string(n) + "=" + std::to_string(alarm0_.load())).c_str());
    return p;
  }
  cJSON* createJSONTemperature() const override { return cJSON_Parse(R"({"temperatureNotice":1})"); }
  bool setHvkiDetails(bool card0Status, int mode) override {
    // The status takes bit 0 and the mode the bits above it, so one atomic exchange detects a
    // change of either. Status true with mode 2 gives 1 | 4 = 5.
    const int packed = (card0Status ? 1 : 0) | mode << 1;
    return hvki_.exchange(packed) != packed;
  }
  cJSON* createJSONHVKIState(int card) override { return hvkiNotice("state", card); }
  cJSON* createJSONHVKICardStatus(int card) override { return hvkiNotice("status", card); }
  cJSON* createJSONHVKIAddress(int card) override { return hvkiNotice("address", card); }

  // These two have no lock, so a test may read them only once the manager has finished writing
  // them; the set-up test does so after start() has returned.
  std::array<uint32_t, 4> triggerWords{};
  std::string version;
  std::atomic<int32_t> fpgaTemperature{0};
  std::atomic<int32_t> controllerTemperature{0};

 private:
  // The result tells whether the combined alarm changed, not the flag. Raising the first flag goes
  // from 0 to 4 and gives true; raising the second, or clearing one of two, stays at 4 and gives
  // false; clearing the last gives true. The flag must be stored before the state is worked out
  // from both.
  bool setFlag(std::atomic<bool>& which, bool flag) {
    which = flag;
    const int state = linkFail_ || fpgaFail_ ? 4 : 0;
    return alarm0_.exchange(state) != state;
  }
  static cJSON* hvkiNotice(const char* what, int card) {
    cJSON* p = cJSON_CreateObject();
    cJSON_AddStringToObject(p, "hvki", (what + std::to_string(card)).c_str());
    return p;
  }
  std::mutex readingsMutex_;
  std::vector<int32_t> fpgaReadings_;
  std::atomic<bool> linkFail_{false}, fpgaFail_{false};
  // -1 equals no packed value of a mode from 0 up, so the first reading always counts as a change.
  std::atomic<int> hvki_{-1};
  std::atomic<int> alarm0_{0};
};

// Gives the same answer whatever the simulated boards hold, so the manager finds its boards not
// loaded at each check.
class NotLoadedFrame : public InterimFrame {
 public:
  using InterimFrame::InterimFrame;
  bool allBoardFpgaVersions(uint32_t) const override { return false; }
};

// Records the MADI switching with the MiscScan pass it came in.
class MadiFrame : public InterimFrame {
 public:
  MadiFrame(const FrameVariant& v, ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link,
            std::function<int()> miscPass)
      : InterimFrame(v, sram, link), miscPass_(std::move(miscPass)) {}
  void setMadiAuxOutputs(bool on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pass number is fetched at the moment of the switch, so each entry pairs the two as they
    // happened.
    switches_.emplace_back(miscPass_(), on);
  }
  void applyLineSyncSettings() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++lineSyncs_;
  }
  std::vector<std::pair<int, bool>> switches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return switches_;
  }

 private:
  std::function<int()> miscPass_;
  std::mutex mutex_;
  std::vector<std::pair<int, bool>> switches_;
  int lineSyncs_ = 0;
};

// The constructor lays out the frame and brings up the link daemon, but the manager is only
// created by start(). A test can therefore set board words, files and read failures that the very
// first scan must already find.
class ManagerMonitoring : public ::testing::Test {
 protected:
  explicit ManagerMonitoring(zorvix::sim::FrameKind kind = zorvix::sim::FrameKind::kFR2) {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = kind;
    zorvix::sim::layOutFrame(root.dir(), options);
    root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
    zorvix::testkit::makeDirs(root.path("/tmp"));
    zorvix::testkit::makeDirs(root.path("/zelk/etc"));
    link = std::make_unique<ProgramProcess>(
        root, "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase),
                                 "--ring-name", ringName},
        "QSLI serving");
    std::string error;
    // A constructor can't use the fatal ASSERT macros, so a store that fails to open is reported
    // here but doesn't stop the test body.
    EXPECT_TRUE(store.open(root.path(zorvix::sim::kBoardStorePath), &error)) << error;
  }
  ~ManagerMonitoring() override {
    // The order matters. Held passes are let go first, since they wait inside passHook on this
    // fixture's mutex; then the manager goes, then its link client, then the daemon, and last the
    // semaphores and shared memory the daemon was started with.
    release();
    manager.reset();
    // The link client is the process's: the next test's opens it again
    // under its own root, where its link daemon answers.
    qsli_close();
    link.reset();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  // Both flags choose the frame through settings.makeFrame; if both are true, the not-loaded frame
  // wins because it is assigned last.
  void start(bool fpgaNotLoaded = false, bool recordMadi = false) {
    ManagerSettings settings;
    settings.goTimePause = milliseconds(0);
    settings.frameControl.fanSettleWait = milliseconds(0);
    settings.periods.frameScan = settings.periods.ioStatusScan = settings.periods.miscScan = milliseconds(3);
    // A day is longer than any test, so these threads don't repeat by themselves. The hung-scanner
    // test makes the monitor's check itself through validateThreads().
    settings.periods.monitor = settings.periods.pipFlusher = settings.periods.devInfoUpdate = std::chrono::hours(24);
    settings.makeDescription = [this](zorvix::deviceinfo::DeviceInfoOwner&) -> std::unique_ptr<DeviceDescription> {
      auto d = std::make_unique<RecordingDescription>();
      // The manager owns the description; this plain pointer stays good only until the manager is
      // destroyed. The same holds for madiFrame below.
      description = d.get();
      return d;
    };
    if (recordMadi) {
      settings.makeFrame = [this](int, const FrameVariant& v, ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link) {
        auto frame = std::make_unique<MadiFrame>(v, sram, link, [this] { return miscPasses.load(); });
        madiFrame = frame.get();
        return frame;
      };
    }
    if (fpgaNotLoaded) {
      settings.makeFrame = [](int, const FrameVariant& v, ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link) {
        return std::make_unique<NotLoadedFrame>(v, sram, link);
      };
    }
    // Called with the name of the scanner making a pass. A held name blocks here, which imitates a
    // hung scanner. The wait gives up the mutex, so several scanners can hang at once and
    // heldCount() still answers.
    settings.passHook = [this](const char* name) {
      // Counted before the hold check, so a MiscScan pass has its number even if it is then
      // blocked.
      if (std::string(name) == "MiscScan") ++miscPasses;
      std::unique_lock<std::mutex> lock(holdMutex);
      if (!held.count(name)) return;
      ++heldPasses;
      holdWake.wait(lock, [&] { return !held.count(name); });
    };
    manager = std::make_unique<ZorvixManager>("zorvix", "zorvixInternal", &sender, settings);
  }
  // Replaces the whole set and takes effect at a scanner's next pass, so a test waits on
  // heldCount() before relying on it. Nobody is woken here; a pass already blocked goes on through
  // release().
  void hold(std::set<std::string> names) {
    std::lock_guard<std::mutex> lock(holdMutex);
    held = std::move(names);
  }
  void release() {
    std::lock_guard<std::mutex> lock(holdMutex);
    held.clear();
    holdWake.notify_all();
  }
  // Counts the passes blocked so far; release() doesn't bring it back to 0.
  int heldCount() {
    std::lock_guard<std::mutex> lock(holdMutex);
    return heldPasses;
  }

  ScratchRoot root;
  // Derived from the process id so that test processes running side by side have their own
  // semaphores: neighbouring ids are 64 keys apart. Process 1234 gets 0x57000000 + 78976 =
  // 0x57013480. The largest offset, 99999 * 64, keeps the sum within a positive int.
  int keyBase = 0x57000000 + (int(getpid()) % 100000) * 64;
  std::string ringName = "/anctest.zm." + std::to_string(getpid());
  std::unique_ptr<ProgramProcess> link;
  zorvix::sim::BoardStore store;
  RecordingSender sender;
  RecordingDescription* description = nullptr;
  MadiFrame* madiFrame = nullptr;
  std::atomic<int> miscPasses{0};
  std::unique_ptr<ZorvixManager> manager;
  // These hold members are declared after the manager, so they would be destroyed before it if the
  // destructor body didn't reset the manager first; passHook uses them for as long as scanners
  // run.
  std::mutex holdMutex;
  std::condition_variable holdWake;
  std::set<std::string> held;
  int heldPasses = 0;
};

TEST_F(ManagerMonitoring, HungScannersAreStoppedAnnouncedAndRestartedOnRequest) {
  start();
  // A counter of -1 stands for a stopped scanner, so 0 or more shows that FrameScan is running
  // before it is made to hang.
  ASSERT_TRUE(waitUntil([&] { return manager->scannerCounter(Scanner::Frame) >= 0; }));
  hold({"FrameScan", "IOStatusScan"});
  ASSERT_TRUE(waitUntil([&] { return heldCount() == 2; }));

  // Two checks with a pass of the healthy MiscScan between them.
  manager->validateThreads();
  const int misc = manager->scannerCounter(Scanner::Misc);
  // The healthy scanner has to move on between the two checks; with an unchanged counter it would
  // look as hung as the other two.
  ASSERT_TRUE(waitUntil([&] { return manager->scannerCounter(Scanner::Misc) != misc; }));
  manager->validateThreads();  // must return although both passes still hang

  EXPECT_EQ(sender.count(R"({"deviceOp":{"oid":"scannerInit","data":"IOStatusScan"}})"), 1u);
  EXPECT_EQ(sender.count(R"({"deviceOp":{"oid":"scannerInit","data":"FrameScan"}})"), 1u);
  EXPECT_EQ(sender.count("MiscScan"), 0u);
  EXPECT_EQ(manager->scannerCounter(Scanner::Frame), -1);

  // Temperature notices may have been sent before, so only the increase is checked: one for each
  // of the MISC, GET and SET device tests, three by the end.
  const size_t notices = sender.count("temperatureNotice");
  CJSONPtr misc1(manager->getDeviceTestMISC());
  EXPECT_EQ(jsonToString(misc1), R"({"deviceTest":{"FrameThread":-1,"IOThread":-1,"MISC":"Completed!"}})");
  EXPECT_EQ(sender.count("temperatureNotice"), notices + 1);

  // Must come before the restart: while "FrameScan" is still in the held set, the new scanner's
  // first pass would block as well.
  release();
  manager->restartScanner("FrameScan");
  ASSERT_TRUE(waitUntil([&] { return manager->scannerCounter(Scanner::Frame) >= 0; }));
  EXPECT_EQ(manager->scannerCounter(Scanner::IOStatus), -1);  // stays stopped until named

  CJSONPtr get(manager->getDeviceTestGET());
  EXPECT_EQ(jsonToString(get), R"({"deviceTest":{"testGET":2,"GET":"Completed!"}})");
  CJSONPtr set(manager->getDeviceTestSET());
  EXPECT_EQ(jsonToString(set), R"({"deviceTest":{"testSET":1,"SET":"Completed!"}})");
  EXPECT_EQ(sender.count("temperatureNotice"), notices + 3);
}

TEST_F(ManagerMonitoring, SetupFromHardwareReadsTheTriggerWordsAndMarkersRaiseAlarmZero) {
  // Written before start(), because the set-up reads them there. The first of the four words
  // expected below, 65, is not set by this test.
  store.write({0, 0, 9, 2}, 0x22);
  store.write({0, 0, 9, 3}, 0x33);
  store.write({0, 0, 9, 4}, 0x44);
  testing::internal::CaptureStdout();
  start();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ZX-TEST : Missing device file. Setup is base on detected HW...\n"), std::string::npos) << out;
  EXPECT_EQ(description->triggerWords, (std::array<uint32_t, 4>{65, 0x22, 0x33, 0x44}));
  EXPECT_EQ(description->version, "1.0");
  // Loaded boards: the marker reads "OFF ".
  EXPECT_EQ(manager->getFpgaLoadMarker(), int64_t(kFpgaMarkerOff));

  // The file's presence is the signal; it is empty. MiscScan and the other scanners repeat every 3
  // ms, yet one notice is expected for each direction, since the description reports a change only
  // from 0 to 4 and back.
  root.write("/tmp/qsli-0-fail", "");
  ASSERT_TRUE(waitUntil([&] { return sender.count(R"("alarmParam":"state0=4")") == 1; }));
  ASSERT_EQ(::unlink(root.path("/tmp/qsli-0-fail").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return sender.count(R"("alarmParam":"state0=0")") == 1; }));
}

TEST_F(ManagerMonitoring, BoardsNotLoadedAskForARebootFirstAndRaiseTheAlarmOnTheNextStart) {
  start(true);
  // Sets a known marker whatever the start itself left behind. The two checks then stand for two
  // starts: the first turns OFF into ON without an alarm, the second turns ON into OFF and raises
  // it.
  manager->setFpgaLoadMarker(kFpgaMarkerOff);
  manager->checkFpgaLoad();
  EXPECT_EQ(manager->getFpgaLoadMarker(), int64_t(kFpgaMarkerOn));
  EXPECT_EQ(sender.count("alarmParam"), 0u);
  manager->checkFpgaLoad();  // the next start finds the same
  EXPECT_EQ(manager->getFpgaLoadMarker(), int64_t(kFpgaMarkerOff));
  EXPECT_EQ(sender.count(R"("alarmParam":"state0=4")"), 1u);
}

TEST_F(ManagerMonitoring, MiscScanReadsTheFcLaneTemperatureAndTheFanUnitFile) {
  // 0x2A is 42, the value both temperatures are expected to show.
  store.write({0, 0, 0, 3}, 0x2A);
  root.write("/zelk/etc/zorvicoolConf.json", R"({"lowerThreshold": 70, "lowestFansSpeedPercent": 120})");
  start();
  // No XADC file: the FC-lane value stands in for the controller's.
  ASSERT_TRUE(waitUntil([&] { return description->fpgaTemperature == 42 && description->controllerTemperature == 42; }));
  ASSERT_TRUE(waitUntil([&] { return manager->fanUnitConfig().lowerThreshold == 70; }));
  // The values are judged one by one: the threshold of 70 is taken from the file, while 120
  // percent is not and the setting reads 40.
  EXPECT_EQ(manager->fanUnitConfig().lowestFansSpeedPercent, 40);


  constexpr const char* kXadc = "/sys/devices/amba.1/f8007100.xadc/temp";
  zorvix::testkit::makeDirs(root.path("/sys/devices/amba.1/f8007100.xadc"));
  root.write(kXadc, "37\n");
  ASSERT_TRUE(waitUntil([&] { return description->controllerTemperature == 37; }));
  root.write(kXadc, "hot\n");  // no number: the FC-lane value again, the scanner goes on
  // Bit 7 is the sign and the low seven bits the size: 0x85 is -5, where two's complement would
  // give -123.
  store.write({0, 0, 0, 3}, 0x85);
  ASSERT_TRUE(waitUntil([&] { return description->fpgaTemperature == -5 && description->controllerTemperature == -5; }));
  root.write("/zelk/etc/zorvicoolConf.json", "{not json");
  const int misc = manager->scannerCounter(Scanner::Misc);
  // The counter wraps after 100, so the distance is taken modulo 101: from 98 to 3 is 3 - 98 + 101
  // = 6 passes. Six passes give the scanner time to meet the broken file, which must leave the
  // earlier threshold in place.
  ASSERT_TRUE(waitUntil([&] { return (manager->scannerCounter(Scanner::Misc) - misc + 101) % 101 >= 6; }));
  EXPECT_EQ(manager->fanUnitConfig().lowerThreshold, 70);
}

TEST_F(ManagerMonitoring, FcLaneReadsFailingEveryPassCountUpFrom81To150) {
  store.write({0, 0, 0, 3}, 0x2A);
  // Set before start(), so the first reading already fails and the 42 in the word never shows up
  // in the list.
  zorvix::sim::BoardModel::setFailingReads(store, {0, 0, 0, 3}, zorvix::sim::BoardModel::kBusyForever);
  start();
  ASSERT_TRUE(waitUntil([&] {
    const auto readings = description->fpgaReadings();
    return readings.size() >= 75;
  }));
  std::vector<int32_t> readings = description->fpgaReadings();
  // The scanner goes on while the test waits, so extra readings are cut off before the comparison.
  readings.resize(75);
  std::vector<int32_t> expected;
  for (int32_t t = 81; t <= 150; ++t) expected.push_back(t);
  // 81 to 150 makes 70 values; the remaining five must stay at 150, which shows that the count
  // stops there.
  expected.resize(75, 150);
  EXPECT_EQ(readings, expected);

  // Reads that work again give the word's value at once.
  zorvix::sim::BoardModel::setFailingReads(store, {0, 0, 0, 3}, 0);
  ASSERT_TRUE(waitUntil([&] { return description->fpgaTemperature == 42; }));
}

TEST_F(ManagerMonitoring, MadiOutputsSwitchOnOffOnAtMiscPassesSixSevenEight) {
  start(false, true);
  ASSERT_TRUE(waitUntil([&] { return madiFrame->switches().size() == 3; }));
  EXPECT_EQ(madiFrame->switches(), (std::vector<std::pair<int, bool>>{{6, true}, {7, false}, {8, true}}));
  const int misc = miscPasses;
  // Three more passes without a fourth entry show that the switching is done once and not
  // repeated.
  ASSERT_TRUE(waitUntil([&] { return miscPasses >= misc + 3; }));
  EXPECT_EQ(madiFrame->switches().size(), 3u);
}

class ManagerMonitoringFR5 : public ManagerMonitoring {
 protected:
  ManagerMonitoringFR5() : ManagerMonitoring(zorvix::sim::FrameKind::kFR5) {}

  // Two whole FrameScan passes from now.
  void twoPasses() {
    // The distance is modulo 101, as the counter wraps: from 100 to 1 is 1 - 100 + 101 = 2. A
    // timeout here ends only this helper, not the calling test.
    const int from = manager->scannerCounter(Scanner::Frame);
    ASSERT_TRUE(waitUntil([&] {
      const int now = manager->scannerCounter(Scanner::Frame);
      return (now - from + 101) % 101 >= 2;
    }));
  }
};

TEST_F(ManagerMonitoringFR5, ControlCardWordChangeSendsSixNoticesUnlessTheCardsAreControlledElsewhere) {
  start();
  manager->setFrameViewRequested();
  ASSERT_TRUE(waitUntil([&] { return sender.count("hvki") == 6; }));  // the first reading is a change
  // The closing quote in the fragment keeps alarm texts such as "state0=4" out of the count.
  EXPECT_EQ(sender.count("\"state0\""), 1u);

  // The word is 0xBFF: bits 0 to 9 are all set as well, next to the two-bit field that carries the
  // 2.
  store.write({14, 0, 0, 3}, 2u << 10 | 0x3FF);  // bits 10-11 = 2
  ASSERT_TRUE(waitUntil([&] { return sender.count("hvki") == 12; }));
  std::vector<std::string> order;
  for (const auto& body : sender.bodies()) {
    const size_t at = body.find("\"hvki\":\"");
    // The key with its colon and opening quote is 8 characters long, so the value starts at at + 8
    // and runs to the next quote.
    if (at != std::string::npos) order.push_back(body.substr(at + 8, body.find('"', at + 8) - at - 8));
  }
  ASSERT_EQ(order.size(), 12u);
  // The first six entries come from the first reading; the order is checked on the six that the
  // changed word caused.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 6, order.end()),
            (std::vector<std::string>{"state0", "status0", "address0", "state1", "status1", "address1"}));

  root.write("/zelk/etc/hvkiControlMode", "");
  twoPasses();  // a pass may have read the word before the marker came
  // Going from 2 to 3 would bring the count to 18 without the marker file; it has to stay at 12.
  store.write({14, 0, 0, 3}, 3u << 10);
  twoPasses();
  EXPECT_EQ(sender.count("hvki"), 12u);
}

}  // namespace
