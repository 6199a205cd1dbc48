#pragma once
// The frame's automatic fan control and the temperatures it works from: the
// fan law evaluated on MiscScan passes, the fan units' speed curve and its
// configuration file, and the readings of the FC-lane and controller
// temperatures. Pure rules over a few atomics, so that the scanner, the bus
// thread and the tests can use them without the hardware.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvix::router {

// The fan units' curve. Percentages come from SETs and the file: they are
// clamped to 0..100 first, and a threshold of 100 never divides by zero.
int fanUnitSpeed(int percent, int lowerThreshold, int lowestFansSpeedPercent);

// "/zelk/etc/zorvicoolConf.json": "lowerThreshold" and
// "lowestFansSpeedPercent", each taken when a number from 0 to 100.
struct FanUnitConfig {
  static constexpr const char* kPath = "/zelk/etc/zorvicoolConf.json";
  // Larger files are not configuration: they are ignored whole.
  static constexpr size_t kMaxFileBytes = 64 * 1024;

  std::atomic<int> lowerThreshold{60};
  std::atomic<int> lowestFansSpeedPercent{40};
  std::atomic<int> readCounter{0};

  // Every fifth call (the first included): true when the file is due.
  bool due();
  // Applies the file's text; the log lines of what changed go to `logs`.
  // True when either value changed. Bad text changes nothing.
  bool apply(const std::string& text, std::vector<std::string>& logs);
};

// The FC-lane temperature word: bits 0-6, negative when bit 7 is set.
int decodeFcLaneTemperature(uint32_t word);
// A failed read counts as warm: 81, or one above a stored value of at least
// 81, never above 150.
int fcLaneFailureTemperature(int stored);
// The controller's XADC "temp" text: one decimal integer (surrounding
// blanks allowed); anything else is no reading.
std::optional<int> parseControllerTemperature(const std::string& text);

struct FanLawInputs {
  bool manual = false;     // the description's manual fan override
  bool critical = false;   // level-0 temperature test
  bool warning = false;    // level-2 temperature test
  int hottest = 0;         // the larger of the hottest and the second-group temperature
  int current = 0;         // the frame fans' percentage now
  int configured = 0;      // the description's "fan_speed_percent"
  bool frameView = false;  // the GUI has asked for the frame view
};

struct FanLawStep {
  bool manualNotice = false;       // send the manual-mode DEBUG notice, nothing else
  std::optional<int> newPercent;   // set the fans to this
  bool announceNew = false;        // send fan_speed_percent = newPercent and the temperatures
  std::optional<int> announceCurrent;  // send fan_speed_percent = current (pending notice)
};

class FanLaw {
 public:
  static constexpr int kMinPercent = 30;
  static constexpr const char* kManualText = "Fan control is in manual mode. Auto-adjustment stop!";

  // The warning range makes the law run on the next pass.
  void runNextPass() { countdown_ = 0; }
  FanLawStep evaluate(const FanLawInputs& in);

  int countdown() const { return countdown_.load(); }
  bool pending() const { return pending_.load(); }

 private:
  std::atomic<int> countdown_{6};
  std::atomic<int> lastTemperature_{0};
  std::atomic<bool> pending_{false};
};

}  // namespace zorvix::router
