// nvwipe: clears the frame's SRAM (the first map of /dev/uio1: route status,
// destination-follow settings and crosspoint blocks) by writing zero to every
// 32-bit word. Exit status 0, or 255 when the SRAM cannot be mapped.
//
// It takes no arguments. As the wipe erases a running frame's route status,
// any argument (a request for help included) stops it before the SRAM is
// touched: -h and --help print the usage and end with 0, anything else
// prints it on standard error and ends with 1.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UioWindow.h"

namespace {

constexpr int kSramDevice = 1;
constexpr int kSramMap = 0;

const char kUsage[] =
    "usage: nvwipe\n"
    "  Clears the SRAM (route status, destination follows, crosspoint blocks) to zeros.\n"
    "  Takes no arguments; -h or --help prints this text and changes nothing.\n";

// The failed step in the tool's own words; 255 to exit with.
int reportFailure(const zorvix::UioWindow& sram) {
  const int error = errno;
  const std::string sizePath = zorvix::uioSizePath(kSramDevice, kSramMap);
  const std::string devicePath = zorvix::uioDevicePath(kSramDevice);
  switch (sram.failedStep()) {
    case zorvix::UioStep::kNoSizeFile:
      std::printf("open %s: %s\n", sizePath.c_str(), std::strerror(error));
      break;
    case zorvix::UioStep::kBadSize:
      // Without a size there is nothing safe to map.
      std::printf("Cound not parse size\n");
      break;
    case zorvix::UioStep::kNoDevice:
      std::printf("open %s: %s\n", devicePath.c_str(), std::strerror(error));
      std::printf("mmap: %s\n", std::strerror(EBADF));
      break;
    case zorvix::UioStep::kShortDevice:
      std::printf("open %s: %s\n", devicePath.c_str(), sram.error().c_str());
      std::printf("mmap: %s\n", std::strerror(EINVAL));
      break;
    default:
      std::printf("mmap: %s\n", std::strerror(error));
      break;
  }
  return 255;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 1;
  }
  zorvix::UioWindow sram;
  if (!sram.open(kSramDevice, kSramMap)) return reportFailure(sram);
  volatile uint32_t* words = sram.words();
  const size_t count = sram.wordCount();
  for (size_t i = 0; i < count; ++i) words[i] = 0;
  // The size is read again for the unmapping, as the window was mapped.
  zorvix::UioStep step = zorvix::UioStep::kNone;
  if (zorvix::readUioMapSize(kSramDevice, kSramMap, &step) == 0) {
    const int error = errno;
    if (step == zorvix::UioStep::kNoSizeFile) {
      std::printf("open %s: %s\n", zorvix::uioSizePath(kSramDevice, kSramMap).c_str(), std::strerror(error));
      return 255;
    }
    std::printf("Cound not parse size\n");
  }
  sram.close();
  return 0;
}
