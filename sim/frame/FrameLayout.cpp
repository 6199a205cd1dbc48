#include "sim/frame/FrameLayout.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/UioWindow.h"
#include "sim/mdio/MdioBus.h"
#include "sim/board/BoardStore.h"
#include "sim/board/SwitchModel.h"

namespace fs = std::filesystem;

namespace zorvix::sim {

namespace {

[[noreturn]] void fail(const std::string& path, int err) {
  throw std::runtime_error("cannot lay out " + path + ": " + std::strerror(err));
}

void makeParent(const std::string& hostPath) {
  std::error_code ec;
  fs::create_directories(fs::path(hostPath).parent_path(), ec);
  if (ec) fail(hostPath, ec.value());
}

// Writes the file unless it is already there.
void writeNew(const std::string& hostPath, const std::string& text) {
  makeParent(hostPath);
  if (fs::exists(hostPath)) return;
  if (writeWholeFile(hostPath, text, {0644, true, false}) != FileWrite::kWritten && errno != EEXIST) {
    fail(hostPath, errno);
  }
}

// The window's stand-in: a zero-filled file of `bytes` (sparse), grown when
// it is shorter, never cut, and its size file. True when the file is new.
bool layOutWindow(const std::string& rootDir, int device, size_t bytes) {
  const std::string sizePath = rootDir + uioSizePath(device, 0);
  makeParent(sizePath);
  char sizeText[32];
  std::snprintf(sizeText, sizeof sizeText, "0x%08zx\n", bytes);
  if (writeWholeFile(sizePath, sizeText, {0444, false, false}) != FileWrite::kWritten) fail(sizePath, errno);

  const std::string devicePath = rootDir + uioDevicePath(device);
  makeParent(devicePath);
  const bool fresh = !fs::exists(devicePath);
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail(devicePath, errno);
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 &&
                  (static_cast<size_t>(st.st_size) >= bytes || ::ftruncate(fd, static_cast<off_t>(bytes)) == 0);
  const int err = errno;
  ::close(fd);
  if (!ok) fail(devicePath, err);
  return fresh;
}

void writeWindowWord(const std::string& rootDir, int device, uint32_t index, uint32_t value) {
  const std::string devicePath = rootDir + uioDevicePath(device);
  const int fd = ::open(devicePath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fail(devicePath, errno);
  const bool ok = ::pwrite(fd, &value, sizeof value, off_t(index) * 4) == sizeof value;
  const int err = errno;
  ::close(fd);
  if (!ok) fail(devicePath, err);
}

// PWM 102 (40 %), the speed the frame starts at, and the readings the
// fans give there.
constexpr uint32_t kStartPwm = 102;
constexpr uint32_t kSmallFanTach = 103;        // FR5, new fans and power
constexpr uint32_t kLargeFanTach = 375;        // FR5, new fans and power
constexpr uint32_t kOneAndTwoRuFanTach = 335;  // FR1, FR2

// The switch with both uplinks' cables in, set afresh like the rest of the
// hardware.
void layOutSwitch(const std::string& rootDir) {
  BoardStore store;
  std::string error;
  if (!store.open(rootDir + kBoardStorePath, &error)) throw std::runtime_error("cannot lay out the switch: " + error);
  SwitchModel::layOut(store);
}

}  // namespace

std::optional<FrameKind> frameKindFromName(const std::string& name) {
  for (FrameKind k : {FrameKind::kFR1, FrameKind::kFR2, FrameKind::kFR5, FrameKind::kFR12, FrameKind::kNS1,
                      FrameKind::kNS2})
    if (name == frameKindName(k)) return k;
  return std::nullopt;
}

const char* frameKindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kFR1: return "FR1";
    case FrameKind::kFR2: return "FR2";
    case FrameKind::kFR5: return "FR5";
    case FrameKind::kFR12: return "FR12";
    case FrameKind::kNS1: return "NS1";
    case FrameKind::kNS2: return "NS2";
  }
  return "";
}

uint32_t frameIdWord(FrameKind kind) {
  switch (kind) {
    case FrameKind::kFR1: return 0x01010000;
    case FrameKind::kFR2: return 0x02020000;
    case FrameKind::kFR5: return 0xA9030000;
    case FrameKind::kFR12: return 0x0A0A0000;
    case FrameKind::kNS1: return 0x08080000;
    case FrameKind::kNS2: return 0x09090000;
  }
  return 0;
}

FrameDescription frameDescriptionOf(FrameKind kind) {
  FrameDescription frame;
  frame.plRevision = 0x0104;
  switch (kind) {
    case FrameKind::kFR1: frame.frameCode = 1; frame.activeLanes = 0x7; break;
    case FrameKind::kFR2: frame.frameCode = 2; frame.activeLanes = 0x1F; break;
    case FrameKind::kFR5: frame.frameCode = 3; frame.activeLanes = 0xFFFF; break;
    case FrameKind::kFR12: frame.frameCode = 10; frame.activeLanes = 0x3FFFFF; break;
    case FrameKind::kNS1: frame.frameCode = 8; frame.activeLanes = 0x7; break;
    case FrameKind::kNS2: frame.frameCode = 9; frame.activeLanes = 0x1F; break;
  }
  // Every frame's controller reaches its Ethernet switch through the CPLD
  // on lane 15 and reads the backplane mode on lane 14.
  frame.activeLanes |= 1u << 14 | 1u << 15;
  if (kind == FrameKind::kFR5) {
    const uint32_t moduleTachs = kSmallFanTach | kLargeFanTach << 10 | kLargeFanTach << 20;
    frame.words.push_back({WordAddress{15, 0, 0, 1}, 0x00020000});  // new fan power
    for (uint32_t m = 0; m < 5; ++m) frame.words.push_back({WordAddress{15, 0, 0, 5 + m}, moduleTachs});
    frame.words.push_back({WordAddress{15, 0, 0, 10}, 0});  // every fan present
    frame.words.push_back({WordAddress{14, 0, 0, 4}, 0xF});  // four supplies
  }
  return frame;
}

std::string eepromText(const FrameLayoutOptions& o) {
  // Sourced by the platform's shell (". /tmp/eeprom"), read by line and by
  // KEY='value' words: MAC0 stays the third line.
  return "PRODUCT='" + o.product + "'\nSERIAL='" + o.serial + "'\nMAC0='" + o.mac + "'\nASSEMBLY='" + o.assembly +
         "'\n";
}

// The multiviewer's fonts where the frame has them; a host without the
// package leaves the folder empty (text is then not drawn, as on a frame
// without fonts).
void copyFonts(const std::string& rootDir) {
  const std::string to = rootDir + FrameFiles::kFontDir;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) fail(to, ec.value());
  if (!fs::is_directory(kHostFontDir, ec)) return;
  for (const auto& entry : fs::directory_iterator(kHostFontDir, ec)) {
    if (entry.path().extension() != ".ttf") continue;
    fs::copy_file(entry.path(), to + "/" + entry.path().filename().string(), fs::copy_options::skip_existing, ec);
    if (ec) fail(to, ec.value());
  }
}

uint32_t ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    throw std::runtime_error("'" + text + "' is not an IPv4 address");
  return ntohl(address.s_addr);
}

// The gateway of a frame laid out without one is the first address of its
// own subnet, so that the settings name one reachable network.
std::string gatewayOf(const FrameLayoutOptions& o) {
  if (!o.gateway.empty()) return o.gateway;
  in_addr first{};
  first.s_addr = htonl((ipv4(o.ipAddress) & ipv4(o.netmask)) | 1u);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &first, text, sizeof text);
}

std::string networkConfText(const FrameLayoutOptions& o) {
  return "USE_DHCP=0\nIPADDR=" + o.ipAddress + "\nNETMASK=" + o.netmask + "\nGATEWAY=" + gatewayOf(o) + "\n";
}

void layOutFrame(const std::string& rootDir, const FrameLayoutOptions& options) {
  std::error_code ec;
  fs::create_directories(rootDir, ec);
  if (ec) fail(rootDir, ec.value());
  const bool freshWindow = layOutWindow(rootDir, 0, options.registerWindowBytes);
  layOutWindow(rootDir, 1, options.sramBytes);
  const FrameKind kind = options.frame;
  writeWindowWord(rootDir, 0, FrameWindowWords::kFrameId, frameIdWord(kind));
  const bool oneOrTwoRu = kind == FrameKind::kFR1 || kind == FrameKind::kFR2 || kind == FrameKind::kNS1 ||
                          kind == FrameKind::kNS2;
  if (freshWindow && oneOrTwoRu && options.registerWindowBytes > FrameWindowWords::kPwm * 4) {
    const uint32_t tachs = kOneAndTwoRuFanTach | kOneAndTwoRuFanTach << 16;
    writeWindowWord(rootDir, 0, FrameWindowWords::kTach, tachs);
    writeWindowWord(rootDir, 0, FrameWindowWords::kTach + 1, tachs);
    writeWindowWord(rootDir, 0, FrameWindowWords::kPwm, kStartPwm);
  }
  const std::string framePath = rootDir + kFrameFilePath;
  makeParent(framePath);
  FrameDescription boards = frameDescriptionOf(kind);
  // Lanes 14 and 15 are the supplies, the backplane and the switch's CPLD, no
  // slots, except on FR12, whose slots run up to lane 21.
  auto slotLane = [&](uint32_t lane) {
    return (kind == FrameKind::kFR12 || lane < 14 || lane > 15) && (boards.activeLanes >> lane & 1u);
  };
  uint32_t lane = 1;
  for (; lane <= options.ioBoards && lane < 32; ++lane) {
    if (!slotLane(lane)) continue;
    // The board's identification word; its three multiviewer FPGAs answer
    // the same in their identity registers.
    for (uint32_t device = 0; device < 3; ++device)
      boards.words.push_back({WordAddress{lane, device, 0, 0}, kIoBoardIdWord});
  }
  for (size_t placed = 0; placed < options.ipBoards && lane < 32; ++lane) {
    if (!slotLane(lane)) continue;
    boards.words.push_back({WordAddress{lane, 0, 0, 0}, kIpBoardIdWord});
    ++placed;
  }
  uint32_t present = 0;
  for (const auto& [at, value] : boards.words)
    if ((value == kIoBoardIdWord || value == kIpBoardIdWord) && at.lane < 32) present |= 1u << at.lane;
  writeWindowWord(rootDir, 0, FrameWindowWords::kBoardsPresent, present);
  writeWindowWord(rootDir, 0, FrameWindowWords::kOptions, 0);
  if (replaceFileAtomically(framePath, formatFrameFile(boards)) != FileWrite::kWritten)
    fail(framePath, errno);
  layOutSwitch(rootDir);
  writeNew(rootDir + FrameFiles::kEeprom, eepromText(options));
  writeNew(rootDir + FrameFiles::kNetworkConf, networkConfText(options));
  writeNew(rootDir + FrameFiles::kEth0Address, options.mac + "\n");
  writeNew(rootDir + FrameFiles::kDeviceName, options.product + "\n");
  copyFonts(rootDir);
  layOutMdioBuses(rootDir);
}

}  // namespace zorvix::sim
