#pragma once
// The switch's set-up and the watch over its two uplinks: PHY 3 (eth0,
// behind switch port 3) is preferred; while it has link its port forwards
// and port 4 is disabled, and when it loses link port 4 takes over. The
// uplinks' state is published in /tmp/bond0 in the layout of the bonding
// driver's status file, which the system state monitor reads.
#include <cstdint>
#include <string>

#include "tools/swlinkd/SwitchBus.h"

namespace swlinkd {

constexpr const char* kBondPath = "/tmp/bond0";
// The copper status bits the watch keeps: speed (14..15), full duplex (13), link (10).
constexpr unsigned kStatusMask = 0xE400;
constexpr unsigned kLinkBit = 0x400;

// Programs the switch for start-up; 0.
int swInit(SwitchBus& bus);

// The status file's text for PHY 3's link bit and both PHYs' masked status.
std::string bondStatusText(int link, int upper, int lower);
// Replaces /tmp/bond0 (a frame path) with that text in one step; a file that
// cannot be written is left as it was, and the next change tries again.
void writeBondStatus(int link, int upper, int lower);

// One watch of the uplinks; round() is one 100 ms round.
class UplinkWatch {
 public:
  // With `followMode` the backplane mode is read every round, and a mode of
  // 0 disables both uplinks until it changes.
  UplinkWatch(SwitchBus& bus, bool followMode) : bus_(bus), followMode_(followMode) {}

  void round();

  int upper() const { return upper_; }
  int lower() const { return lower_; }
  int oldLink() const { return oldLink_; }

 private:
  void logPortState();
  void failOver(int link);
  // A port's control register, read with the bridge's debug switch on.
  int debugPortRead(int port, uint32_t* data);

  SwitchBus& bus_;
  const bool followMode_;
  int upper_ = -1;
  int lower_ = -1;
  int oldLink_ = -1;
  int lastMode_ = -1;
};

// sw_daemon: announces itself, detaches unless `stayInForeground`, and runs
// the watch for ever, sleeping 100 ms before every round. Returns 1 (after
// the message) only when it cannot detach.
int runDaemon(SwitchBus& bus, bool followMode, bool stayInForeground);

}  // namespace swlinkd
