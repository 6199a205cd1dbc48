/*
 * Gives tests a DeviceInfo wired to doubles they can steer and inspect. A test derives from
 * Description and calls startFrame first, which lays out the files, opens and detects the frame
 * control and then creates `info`. loadFile and buildFromHardware work on `info`, so they come
 * after it. What the description reports ends up in RecordingOwner as texts and counts, while its
 * questions to the frame and the mixer are answered from FakeFrame and RecordingMixer, whose
 * public fields a test sets or reads.
 */
#pragma once
// A device description on a simulated frame: the frame's files under a
// scratch root, the frame-control interface over its register window, and in
// place of the manager and the frame model two recorders that answer as a
// test sets them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/boards/FrameSlotNames.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"
#include "zorvixrouter/hardware/FrameVariant.h"

namespace zorvix::deviceinfo::testing {

// Keeps what the description reports for later comparison. One mutex guards the three records, so
// calls may come from other threads than the test's.
class RecordingOwner : public DeviceInfoOwner {
 public:
  void sendDeviceNotification(cJSON* param) override {
    // Owns the tree from here on, so it is freed even if onSend throws.
    CJSONPtr owned(param);
    // Runs before the lock is taken, so the hook may call sent() or saves() without blocking on
    // the non-recursive mutex. The notification in hand is not in sent() yet.
    if (onSend) onSend();
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(jsonToString(owned));
  }
  void scheduleSave() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++saves_;
  }
  void writeRefMismatch(bool mismatch) override {
    std::lock_guard<std::mutex> lock(mutex_);
    mismatches_.push_back(mismatch);
  }

  // Returns a copy, as do the other readers; a reference would be read outside the lock while
  // another thread appends.
  std::vector<std::string> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  int saves() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saves_;
  }
  std::vector<bool> mismatches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatches_;
  }

  // The mutex does not cover this hook, so set it before anything can send.
  std::function<void()> onSend;  // runs inside each send

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
  int saves_ = 0;
  std::vector<bool> mismatches_;
};

class RecordingMixer : public DescriptionMixer {
 public:
  cJSON* channelStripsToJSON(int mode) override {
    // Only mode 1 has strips; each such call parses a new tree.
    return mode == 1 ? cJSON_Parse("[{\"strip\": 1, \"gain\": 0}]") : nullptr;
  }
  bool loadPartitions(const cJSON* object) override {
    // Counts refused loads too. The result is true only for an array with entries, so "[]" and a
    // missing member are refused.
    ++loads;
    return cJSON_IsArray(object) && cJSON_GetArraySize(object) > 0;
  }
  void buildPartitions(int units) override { defaultUnits = units; }

  int loads = 0;
  int defaultUnits = 0;
};

// The frame model: the variant's names, the boards a test puts in, and IP
// settings that travel through the file.
class FakeFrame : public DescriptionFrame {
 public:
  // What boardTypeName and boardTypeCode answer for a slot; a number without an entry in `boards`
  // reads as "blank" and 0.
  struct Board {
    std::string type;
    int code;
  };

  std::shared_ptr<DescriptionMixer> mixer() override { return mixer_; }
  void fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) override {
    // The names follow `frameId`, and an id without a variant leaves both tables as they were
    // passed in.
    const router::FrameVariant* variant = router::frameVariant(frameId);
    if (!variant) return;
    slots = boards::slotNameTableOf(*variant);
    for (std::size_t i = 0; i < variant->fanNames.size(); ++i) fanNames[int(i)] = variant->fanNames[i];
  }
  bool hasBoard(int n) const override { return boards.count(n) > 0; }
  std::string boardTypeName(int n) const override {
    const auto it = boards.find(n);
    return it == boards.end() ? "blank" : it->second.type;
  }
  int boardTypeCode(int n) const override {
    const auto it = boards.find(n);
    return it == boards.end() ? 0 : it->second.code;
  }
  // The array passes to `slot`, which frees it. Its mere presence is what readBoardMember counts
  // on the way back.
  void addBoardMember(int, cJSON* slot) override { cJSON_AddItemToObject(slot, "io_port", cJSON_CreateArray()); }
  void readBoardMember(int, const cJSON* slot) override {
    if (cJSON_GetObjectItemCaseSensitive(slot, "io_port")) ++boardMembersRead;
  }
  // Any key but "pluffnet" gets the PTP-like list, whose second entry has no "id".
  cJSON* ipSettings(const std::string& key) override {
    if (key == "pluffnet") return cJSON_Parse("[{\"id\": \"slot1.port1\", \"mode\": 1}]");
    return cJSON_Parse("[{\"id\": \"slot1.port1\", \"syncinterval\": -3}, {\"none\": 1}]");
  }
  cJSON* ipSystemSettings() override { return cJSON_Parse("{\"emberport\": 9095}"); }
  cJSON* systemPtpSettings() override { return cJSON_Parse("{\"timingdomain\": 127}"); }
  void applyIpSettings(const std::string& key, const cJSON* array) override {
    // Only the latest call is kept: its key and the number of entries, not the entries themselves.
    appliedKey = key;
    appliedEntries = cJSON_GetArraySize(array);
  }
  void applySystemPtp(const cJSON*) override { ++systemPtpApplied; }

  // One IP board's ports, "slot1.port1" to "slot1.port4", kept as the board
  // keeps them: copies of streams by direction, PTP and network records.
  int addStream(const std::string& slot, const std::string& port, int direction,
                const boards::ZorvixIOStream& stream) override {
    if (!isIpPort(slot, port)) return -1;
    // Lists are keyed by port and direction, such as ("slot1.port2", 1), and the first access
    // creates an empty one.
    auto& list = streams[{slot + "." + port, direction}];
    auto copy = boards::makeIOStream(direction);
    copy->copyFrom(stream);
    list.push_back(std::move(copy));
    return int(list.size()) - 1;
  }
  bool updateStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId, const boards::ZorvixIOStream& stream) override {
    for (auto& s : streams[{slot + "." + port, direction}]) {
      if (s->getPortId() != portId) continue;
      // The first stream with this id decides. Equal content gives false, the same answer as an id
      // that is not found.
      if (!s->differs(stream)) return false;
      s->copyFrom(stream);
      return true;
    }
    return false;
  }
  bool deleteStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId) override {
    auto& list = streams[{slot + "." + port, direction}];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->getPortId() != portId) continue;
      // The iterator is invalid after the erase, so the loop must not continue.
      list.erase(it);
      return true;
    }
    return false;
  }
  uint32_t getEmberPort() override { return emberPort; }
  bool setEmberPort(uint32_t port) override { return std::exchange(emberPort, port) != port; }
  boards::ZorvixIPSysPTP getSystemPTP() override { return systemPtp; }
  bool setSystemPTP(const boards::ZorvixIPSysPTP& settings) override {
    if (systemPtp.isEqual(settings)) return false;
    systemPtp = settings;
    return true;
  }
  bool getPortPTP(const std::string& slot, const std::string& port, boards::PTPInfo& out) override {
    if (!isIpPort(slot, port)) return false;
    // A port that was never set gets a default record here, so a known port always has an answer.
    out = portPtp[slot + "." + port];
    return true;
  }
  bool setPortPTP(const std::string& slot, const std::string& port, const boards::PTPInfo& settings) override {
    if (!isIpPort(slot, port)) return false;
    // A reference into the map, so that the assignment below changes the stored record and not a
    // copy.
    boards::PTPInfo& current = portPtp[slot + "." + port];
    if (current.isEqual(settings)) return false;
    current = settings;
    return true;
  }
  bool getPortNetAddress(const std::string& slot, const std::string& port, boards::NetAddress& out) override {
    if (!isIpPort(slot, port)) return false;
    out = netAddresses[slot + "." + port];
    return true;
  }
  bool setPortNetAddress(const std::string& slot, const std::string& port,
                         const boards::NetAddress& address) override {
    // With `acceptNet` cleared by a test, a valid port is refused too, with the same false that an
    // unchanged address gives.
    if (!isIpPort(slot, port) || !acceptNet) return false;
    boards::NetAddress& current = netAddresses[slot + "." + port];
    if (current.isEqual(address)) return false;
    current = address;
    return true;
  }
  static bool isIpPort(const std::string& slot, const std::string& port) {
    return slot == "slot1" && (port == "port1" || port == "port2" || port == "port3" || port == "port4");
  }

  int frameId = 0;
  std::map<std::pair<std::string, int>, std::vector<std::unique_ptr<boards::ZorvixIOStream>>> streams;
  uint32_t emberPort = 9095;
  boards::ZorvixIPSysPTP systemPtp;
  std::map<std::string, boards::PTPInfo> portPtp;
  std::map<std::string, boards::NetAddress> netAddresses;
  bool acceptNet = true;
  std::map<int, Board> boards;
  // Held by its own type so that a test can read `loads` and `defaultUnits`, while mixer() hands
  // out the base type.
  std::shared_ptr<RecordingMixer> mixer_ = std::make_shared<RecordingMixer>();
  int boardMembersRead = 0;
  std::string appliedKey;
  int appliedEntries = 0;
  int systemPtpApplied = 0;
};

// Ready-made entries for FakeFrame::boards, as in frame.boards[1] = ipBoard().
inline FakeFrame::Board ioBoard() { return {"hdbnc-io", 1}; }
inline FakeFrame::Board ipBoard() { return {"pluff-io", 2}; }

// The frame-control window as the hardware shows it, written by the test.
class Registers {
 public:
  // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
  // used in a constructor.
  Registers() { EXPECT_TRUE(window_.open(0)) << window_.error(); }
  // `index` counts elements of words(), not bytes, and must lie within the window.
  void set(uint32_t index, uint32_t value) { window_.words()[index] = value; }

 private:
  UioWindow window_;
};

// The frame-control interface's clock, which the fixture moves past the
// fan-speed change of the frame detection so that fan checks read the
// tachometers.
inline std::chrono::system_clock::time_point& frameControlNow() {
  // A static in an inline function is one object for the whole program, and returning it by
  // reference lets the fixture move it. It is not reset between tests, so time only goes forward
  // within a process.
  static std::chrono::system_clock::time_point now{std::chrono::hours(1000)};
  return now;
}

inline router::FrameControlSettings quickFrameControl() {
  router::FrameControlSettings s;
  s.fanSettleWait = std::chrono::milliseconds(0);
  s.linkRetryPause = std::chrono::milliseconds(0);
  // Reads the clock at each call, so an interface that already exists sees later moves.
  s.now = [] { return frameControlNow(); };
  return s;
}

constexpr const char* kFilePath = "/media/mmcblk0p1/data/deviceInfo.json";

// The description of a frame without a link (FR1, FR2, FR12).
class Description : public ::testing::Test {
 protected:
  void startFrame(sim::FrameKind kind, router::ZorvixQSLIDirect* link = nullptr) {
    sim::FrameLayoutOptions options;
    options.frame = kind;
    sim::layOutFrame(root.dir(), options);
    // kFilePath lies in this directory; the placeholder puts a file there without creating a
    // deviceInfo.json.
    root.write("/media/mmcblk0p1/data/.keep", "");
    control = std::make_unique<router::ZorvixFrameControlInterface>(link, quickFrameControl());
    // A failed ASSERT leaves startFrame only, not the calling test, and `info` is then still null.
    ASSERT_EQ(control->open(), 0);
    ::testing::internal::CaptureStdout();
    const int detected = control->DetectFrameInfo();
    ::testing::internal::GetCapturedStdout();
    // Checked after the capture has ended; a return in between would leave stdout captured.
    ASSERT_EQ(detected, 0);
    // Has to follow the detection: moved earlier, the clock would stand still between the
    // fan-speed change and the first fan check.
    frameControlNow() += std::chrono::minutes(1);
    // Set before the frame is attached, because fillNameTables picks the variant by this id.
    frame.frameId = control->frameId();
    info = makeDescription();
  }

  std::unique_ptr<DeviceInfo> makeDescription() {
    // The description receives plain pointers to the fixture's members, so it must not outlive the
    // fixture.
    auto description = std::make_unique<DeviceInfo>(DeviceInfo::kDefaultPath, control.get(), &owner);
    description->attachFrame(&frame);
    return description;
  }

  // The start-up after a failed load: built from the hardware, version 1.
  void buildFromHardware(std::array<uint32_t, 4> words = {}) {
    // Needs `info` from startFrame. Without an argument, `words` is four zeros.
    info->resetAuxInfo();
    info->resetAudioInfo();
    ::testing::internal::CaptureStdout();
    info->loadDetectedHardware(words);
    ::testing::internal::GetCapturedStdout();
    info->setVersion(1.0);
    info->setFrameTypeName(control->frameId());
  }

  // Loads `description` (the "deviceInfo" member) through the file.
  int loadFile(const std::string& description) {
    // The text goes in unchecked, so a test can also load broken JSON; "{}" gives a file with
    // version 3 and an empty description.
    root.write(kFilePath, "{\"version\": 3, \"deviceInfo\": " + description + "}");
    return info->load();
  }

  // Members are destroyed from the last to the first, so `info` goes before the control, frame and
  // owner it points to, and the scratch files go last. Keep this order when adding members.
  testkit::ScratchRoot root;
  RecordingOwner owner;
  FakeFrame frame;
  std::unique_ptr<router::ZorvixFrameControlInterface> control;
  std::unique_ptr<DeviceInfo> info;
};

}  // namespace zorvix::deviceinfo::testing
