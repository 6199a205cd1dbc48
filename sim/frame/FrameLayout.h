#pragma once
// Lays out the files of a simulated frame under a scratch root, as the
// controller has them after boot: the two userspace-I/O windows (a plain file
// of the window's size for /dev/uioN, beside its sysfs size file), the
// identity the boot scripts leave in /tmp/eeprom, and the network settings in
// /zelk/etc/network.conf. Files already there are kept, so a second layout
// over the same root keeps the SRAM's contents as a restart of the frame does.
#include <cstddef>
#include <string>

namespace zorvix::sim {

struct FrameLayoutOptions {
  size_t registerWindowBytes = 0x10000;  // /dev/uio0, the frame-control registers
  size_t sramBytes = 0x400000;           // /dev/uio1, the battery-backed SRAM (4 MiB)
  std::string product = "Zorvix";
  std::string serial = "ZX00000001";
  std::string mac = "00:11:22:33:44:55";
  std::string assembly = "1234-56-7";
  std::string ipAddress = "192.168.1.10";
  std::string netmask = "255.255.255.0";
  std::string gateway = "192.168.1.1";
};

// The frame paths the layout writes.
struct FrameFiles {
  static constexpr const char* kEeprom = "/tmp/eeprom";
  static constexpr const char* kNetworkConf = "/zelk/etc/network.conf";
};

// Lays the frame out below `rootDir` (a host folder, made when missing).
// Throws std::runtime_error naming the file that could not be made.
void layOutFrame(const std::string& rootDir, const FrameLayoutOptions& options = {});

// The texts written, for tests that compare against them.
std::string eepromText(const FrameLayoutOptions& options);
std::string networkConfText(const FrameLayoutOptions& options);

}  // namespace zorvix::sim
