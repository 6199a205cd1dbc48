#pragma once
// Lays out the files of a simulated frame under a scratch root, as the
// controller has them after boot: the two userspace-I/O windows (a plain file
// of the window's size for /dev/uioN, beside its sysfs size file), the
// identity the boot scripts leave in /tmp/eeprom (its MAC is eth0's too, in
// eth0's sysfs address file, and the product is the device name in
// /zelk/etc/deviceName, the name the system state daemon starts with, so every
// program reports one name and one MAC), the network settings in
// /zelk/etc/network.conf, the multiviewer's fonts, and the boards behind the
// link (the board model's frame file, /sim/link/frame.conf), and the MDIO
// buses of eth0 and eth1 (/sim/mdio/, see sim/mdio/MdioBus.h).
//
// The frame kind sets what the hardware shows: the frame id in word 0 of the
// register window, and the link's frame code and active lanes. The hardware
// is set afresh on every layout (word 0 of the window, the frame file); files
// already there are otherwise kept, so a second layout over the same root
// keeps the SRAM's contents as a restart of the frame does. A new register
// window starts with the fans at 40 % and their nominal tachometer readings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/board/FrameFile.h"

namespace zorvix::sim {

enum class FrameKind { kFR1, kFR2, kFR5, kFR12, kNS1, kNS2 };

// "FR1", "FR2", "FR5", "FR12", "NS1", "NS2"; nullopt for another name.
std::optional<FrameKind> frameKindFromName(const std::string& name);
const char* frameKindName(FrameKind kind);
// Word 0 of the frame-control window: 0x01010000, 0x02020000, 0xA9030000, 0x0A0A0000,
// 0x08080000, 0x09090000 (the frame code in the top byte and again in bits 16-19).
// The NS frames have the lanes of FR1 and FR2.
uint32_t frameIdWord(FrameKind kind);
// The boards behind the link: frame code, active lanes, and on FR5 the
// backplane CPLD (lane 15: new fan power, fan tachometers, all fans present)
// and the supplies (lane 14: four present).
FrameDescription frameDescriptionOf(FrameKind kind);
// The identification word of the layout's I/O boards.
inline constexpr uint32_t kIoBoardIdWord = 0x10B10003;
// The identification word of the IP I/O board, revision 1.
inline constexpr uint32_t kIpBoardIdWord = 0x60A70001;

struct FrameLayoutOptions {
  FrameKind frame = FrameKind::kFR2;
  size_t registerWindowBytes = 0x10000;  // /dev/uio0, the frame-control registers
  size_t sramBytes = 0x400000;           // /dev/uio1, the battery-backed SRAM (4 MiB)
  std::string product = "Zorvix";
  std::string serial = "ZX00000001";
  std::string mac = "00:11:22:33:44:55";  // /tmp/eeprom's MAC0 and eth0's address
  std::string assembly = "1234-56-7";
  std::string ipAddress = "192.168.1.10";
  std::string netmask = "255.255.255.0";
  std::string gateway;  // empty: the first address of eth0's subnet
  // HD-BNC I/O boards (identification 0x10B1, revision 3, on devices 0 to 2)
  // on lanes 1 to N of the link, where the frame has active lanes; 0 leaves
  // the slots empty.
  size_t ioBoards = 0;
  // IP I/O boards (identification 0x60A7) on the next N slot lanes after them.
  size_t ipBoards = 0;
};

// The frame paths the layout writes.
struct FrameFiles {
  static constexpr const char* kEeprom = "/tmp/eeprom";
  static constexpr const char* kNetworkConf = "/zelk/etc/network.conf";
  static constexpr const char* kDeviceName = "/zelk/etc/deviceName";
  static constexpr const char* kEth0Address = "/sys/class/net/eth0/address";
  // The multiviewer's fonts, copied from the host's Debian package.
  static constexpr const char* kFontDir = "/usr/share/fonts/bitstream-vera";
};
inline constexpr const char* kHostFontDir = "/usr/share/fonts/truetype/ttf-bitstream-vera";

// Lays the frame out below `rootDir` (a host folder, made when missing).
// Throws std::runtime_error naming the file that could not be made.
void layOutFrame(const std::string& rootDir, const FrameLayoutOptions& options = {});

// Word indices of the frame-control window that the layout sets.
struct FrameWindowWords {
  static constexpr uint32_t kFrameId = 0;
  static constexpr uint32_t kVideoStatus = 13;  // byte 0x34; bit 16: the MicroBlaze is awake
  static constexpr uint32_t kBoardsPresent = 14;  // bit n: a board on lane n
  static constexpr uint32_t kOptions = 15;
  static constexpr uint32_t kTach = 512;        // 512, 513: FR1/FR2 tachometers
  static constexpr uint32_t kPwm = 514;
};

// The texts written, for tests that compare against them.
std::string eepromText(const FrameLayoutOptions& options);
std::string networkConfText(const FrameLayoutOptions& options);

}  // namespace zorvix::sim
