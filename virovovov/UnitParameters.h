#pragma once
// The unit's numbered parameters as the discovery protocol reads, sets and
// resets them: state, identity (MAC, product, name, serial), IPv4 settings,
// locate and SLP port. They come at start from /tmp/eeprom, the network file
// and /zelk/etc/deviceName; an address change is checked, written to the
// network file and applied to eth0 by the platform's network script.
//
//  1 state "1"/"0" (set "0" stops and reboots)   8 name (at most 16 characters)
//  2 MAC, 12 upper-case hex digits (read only)   9 serial (read only)
//  3 address, 4 netmask, 5 gateway (dotted)     10 locate "1"/"0"
//  6 nothing (reads empty)                      11 locate time, hexadecimal (set decimal)
//  7 product (read only)                        12 echo (the protocol answers it)
//                                               13 SLP port (reads empty; a reset makes it 5000)
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/util/NetworkConfig.h"
#include "virovovov/UnitNotices.h"

namespace virovovov {

constexpr const char* kDefaultNetworkFile = "/zelk/etc/network.conf";
constexpr const char* kDeviceNamePath = "/zelk/etc/deviceName";

struct UnitSettings {
  char state = '1';
  std::array<uint8_t, 6> mac{};
  zorvix::NetworkAddresses network;
  std::string product = "TolkaConnect";
  std::string name;
  std::string serial;
  uint8_t defaultHostByte = 140;
  bool locateActive = false;
  int locateRemaining = 0;  // seconds (ticks of the receive loop)
  int locateTime = 60;
  int slpPort = 0;
  std::string networkFile = kDefaultNetworkFile;  // a frame path
};

struct UnitHooks {
  ILocateSignal* locate = nullptr;
  IFrameNameNotice* frameName = nullptr;
  ISlpRegistration* slp = nullptr;
  // A set of the state to "0": announce stopping and reboot the controller.
  std::function<void()> stopAndReboot;
};

class UnitParameters {
 public:
  static constexpr int kMaxIndex = 13;
  static constexpr int kEchoIndex = 12;
  static constexpr size_t kMaxName = 16;

  UnitParameters(UnitHooks hooks, std::string networkFile = kDefaultNetworkFile);

  // Start-up: identity from /tmp/eeprom, the network file (written with the
  // defaults when there is none; while it is there but cannot be read,
  // `waitToRetry` is called between attempts and ends the start by returning
  // false), then the device name. False when the start was given up.
  bool init(const std::function<bool()>& waitToRetry);

  // The parameter's text; -1 (empty text) for an index without one.
  int get(int index, std::string& text) const;
  // 0, or -1 when refused (nothing changed).
  int set(int index, const std::string& text);
  int reset(int index);

  // Applies the settings to eth0 when what eth0 shows differs: 1 when
  // nothing changed, 0 after the network script was restarted.
  int configIp();

  // The 12 upper-case hex digits of the MAC.
  std::string macText() const;
  // One second of the receive loop's clock: counts an active locate down
  // and ends it at 0.
  void tickLocate();

  void setState(char state) { settings_.state = state; }
  const UnitSettings& settings() const { return settings_; }
  UnitSettings& settings() { return settings_; }

  // Why an address and netmask cannot go together ("Bad mask", "mask = -1",
  // "net = 0", "host = -1"), or nullptr.
  static const char* netmaskProblem(uint32_t address, uint32_t netmask);

 private:
  void readEepromFile();
  int readNetworkFile();
  void writeNetworkFile();
  void readDeviceName();
  void writeDeviceName();
  int changeAddress(int index, const std::string& text);
  int resetAddress(int index, uint32_t value);
  void locate(bool on);
  uint32_t& addressField(int index);

  UnitHooks hooks_;
  UnitSettings settings_;
};

}  // namespace virovovov
