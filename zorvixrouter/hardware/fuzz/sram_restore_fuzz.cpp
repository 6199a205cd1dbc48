// The start-up restore over outside contents: the SRAM's sysfs size text
// (first line of the input) and the SRAM words that survive a restart (the
// rest: the header block's words, then the "xpt2" block's).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/Xpt2Crosspoint.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace {

struct Root {
  std::string dir;
  Root() {
    dir = (std::filesystem::temp_directory_path() / ("sram-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir + "/sys/class/uio/uio1/maps/map0");
    std::filesystem::create_directories(dir + "/dev");
    setenv("ZORVIX_ROOT", dir.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);  // the restore prints its progress
  }
  ~Root() { std::filesystem::remove_all(dir); }
};

void writeFile(const std::string& path, const uint8_t* data, size_t size, off_t at, off_t length) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (length > 0 && ftruncate(fd, length) != 0) {
    ::close(fd);
    return;
  }
  if (size > 0 && pwrite(fd, data, size, at) < 0) {
    // A short SRAM file simply holds less; the open rejects it.
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  using zorvix::router::ZorvixSRAMInterface;
  size_t line = 0;
  while (line < size && data[line] != '\n') ++line;
  const size_t sizeEnd = line < size ? line + 1 : size;
  writeFile(root.dir + "/sys/class/uio/uio1/maps/map0/size", data, sizeEnd, 0, 0);

  // The header block, then the blocks of a 5-RU frame down to "xpt2".
  const uint8_t* words = data + sizeEnd;
  const size_t wordBytes = size - sizeEnd;
  const off_t header = off_t(0x7FFE0) * 4;
  writeFile(root.dir + "/dev/uio1", words, wordBytes < 128 ? wordBytes : 128, header, 0x400000);
  ZorvixSRAMInterface sram;
  if (sram.open() != 0) return 0;
  const bool trusted = sram.applyHeaderRule();
  const zorvix::router::FrameVariant& fr5 = *zorvix::router::frameVariant(zorvix::router::kFR5);
  const uint32_t slots = 9;
  if (!sram.addBlock("sdi_xpt", fr5.sdiXptWordCount) || !sram.addBlock("audio_xpt", fr5.audioXptWordCount) ||
      !sram.addBlock("fcl_xpt", slots * 300) || !sram.addBlock("mv_pip_umd", slots * 300) ||
      !sram.addBlock("audio_mux", slots))
    std::abort();
  zorvix::router::Xpt2Crosspoint xpt2(sram, nullptr);
  if (!xpt2.addXpt2SRAMBlock()) std::abort();
  if (wordBytes > 128) {
    uint32_t saved[zorvix::router::Xpt2Crosspoint::kOutputs] = {};
    const size_t n = std::min(wordBytes - 128, sizeof saved);
    std::memcpy(saved, words + 128, n);
    sram.writeBlock("xpt2", 0, zorvix::router::Xpt2Crosspoint::kOutputs, saved);
  }
  if (trusted) xpt2.loadXpt2FromSRAM();
  else xpt2.resetXpt2();
  for (uint32_t s = 0; s < zorvix::router::Xpt2Crosspoint::kOutputs; ++s)
    if (xpt2.input(s) > zorvix::router::Xpt2Crosspoint::kUnusedInput) std::abort();
  // Switchboard's part is never touched.
  if (sram.readWord(0x4FFFF) != 0) std::abort();
  return 0;
}
