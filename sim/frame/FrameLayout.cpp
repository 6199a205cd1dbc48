#include "sim/frame/FrameLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/UioWindow.h"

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
// it is shorter, never cut, and its size file.
void layOutWindow(const std::string& rootDir, int device, size_t bytes) {
  const std::string sizePath = rootDir + uioSizePath(device, 0);
  makeParent(sizePath);
  char sizeText[32];
  std::snprintf(sizeText, sizeof sizeText, "0x%08zx\n", bytes);
  if (writeWholeFile(sizePath, sizeText, {0444, false, false}) != FileWrite::kWritten) fail(sizePath, errno);

  const std::string devicePath = rootDir + uioDevicePath(device);
  makeParent(devicePath);
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail(devicePath, errno);
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 &&
                  (static_cast<size_t>(st.st_size) >= bytes || ::ftruncate(fd, static_cast<off_t>(bytes)) == 0);
  const int err = errno;
  ::close(fd);
  if (!ok) fail(devicePath, err);
}

}  // namespace

std::string eepromText(const FrameLayoutOptions& o) {
  // Sourced by the platform's shell (". /tmp/eeprom"), read by line and by
  // KEY='value' words: MAC0 stays the third line.
  return "PRODUCT='" + o.product + "'\nSERIAL='" + o.serial + "'\nMAC0='" + o.mac + "'\nASSEMBLY='" + o.assembly +
         "'\n";
}

std::string networkConfText(const FrameLayoutOptions& o) {
  return "USE_DHCP=0\nIPADDR=" + o.ipAddress + "\nNETMASK=" + o.netmask + "\nGATEWAY=" + o.gateway + "\n";
}

void layOutFrame(const std::string& rootDir, const FrameLayoutOptions& options) {
  std::error_code ec;
  fs::create_directories(rootDir, ec);
  if (ec) fail(rootDir, ec.value());
  layOutWindow(rootDir, 0, options.registerWindowBytes);
  layOutWindow(rootDir, 1, options.sramBytes);
  writeNew(rootDir + FrameFiles::kEeprom, eepromText(options));
  writeNew(rootDir + FrameFiles::kNetworkConf, networkConfText(options));
}

}  // namespace zorvix::sim
