#pragma once
// The periodic scan of the "system" readings: the virovovov-disabled marker,
// the bonded ports and the active one, external edits of the network file,
// the frame type, and the XADC's supply and battery voltages.
//
// A scan is split in two so that the device model is only ever touched on
// the thread that owns it: sample() does the slow part (files, the battery
// switch and its 25 ms settling time) on the task thread and touches nothing
// but the scanner's own readings; apply() runs on the device's thread and
// stores what was found into the parameters, whose listeners announce the
// changes on the bus.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "statewarden/KeyValueBlocks.h"
#include "statewarden/NetworkConfig.h"
#include "statewarden/XadcReader.h"

class SystemState;

namespace statewarden {

constexpr const char* kVirovovovDisabledMarker = "/zelk/etc/virovovovDisabled";

// What one scan found.
struct ScanSample {
  bool virovovovDisabled = false;
  bool hardware = false;  // false on the KVR edition: nothing else was read
  std::vector<KeyValueBlock> bondBlocks;
  size_t bondMasterIndex = 0;
  std::optional<int> frameType;        // a type the detection gave
  std::optional<XadcChannels> xadc;    // from the second scan on
  bool batterySampled = false;         // channel 13 is a fresh battery reading
};

// Supply voltage of an XADC channel: channel / 4096 * 29.1.
double psuVoltage(int channel);
// Battery voltage of channel 13 for the product; below 2.0 V counts as 0.
double batteryVoltage(int channel, bool frameProduct, bool hvkiProduct);

class HardwareScanner {
 public:
  // Every 151st XADC reading samples the battery.
  static constexpr int kBatteryPeriod = 151;

  // Takes the product facts and port names from the state; construct it on
  // the state's thread before the first sample.
  explicit HardwareScanner(SystemState& state);

  // Task thread.
  ScanSample sample();
  // The state's thread.
  void apply(const ScanSample& sample);

 private:
  void applyVirovovovMarker(bool markerExists);
  void applyPortStates(const ScanSample& sample);
  // Reads the network file itself, on the state's thread: a copy read on
  // the task thread could predate a SET that has rewritten the file since,
  // and would then be taken for an outside edit and written back.
  void pollNetworkFile();

  SystemState& state_;
  // Fixed at construction, read on both threads.
  const bool kvr_;
  const bool frameProduct_;
  const bool hvkiProduct_;
  const bool switchBondFile_;  // the product writes /tmp/bond0
  std::atomic<bool> frameTypeKnown_;

  // Task thread only.
  XadcReader xadcReader_;
  XadcChannels xadc_{};
  int tickCounter_ = 0;
  int batteryCounter_ = 0;

  // State thread only: the network file's values as last seen.
  NetworkAddresses lastNetworkFile_;
};

}  // namespace statewarden
