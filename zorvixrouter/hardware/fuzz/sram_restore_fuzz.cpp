// The start-up restore over outside contents: the SRAM's sysfs size text
// (first line of the input) and the SRAM words that survive a restart (the
// rest: the header block's words, then the "xpt2" block's).
#include <fcntl.h>
#include <sys/stat.h>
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

// The SRAM file is rewritten and mapped by every input. On a disk-backed
// /tmp each input then dirties pages the kernel is writing back and waits
// for that write: 20,000 inputs took 20-300 s (CPU 3 s) depending on the
// machine's disk traffic. A memory file system has no writeback.
std::filesystem::path scratchBase() {
  if (::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

struct Root {
  std::string dir;
  Root() {
    dir = (scratchBase() / ("sram-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir + "/sys/class/uio/uio1/maps/map0");
    std::filesystem::create_directories(dir + "/dev");
    setenv("ZORVIX_ROOT", dir.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);  // the restore prints its progress
  }
  ~Root() { std::filesystem::remove_all(dir); }
};

// Writes `size` bytes at `at`, padded with zeros to `span`, into a file
// created at `length` bytes when missing; never truncated, so the SRAM file's
// pages stay in the cache from run to run.
void writeAt(const std::string& path, const uint8_t* data, size_t size, off_t at, size_t span, off_t length,
             bool truncate) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0600);
  if (fd < 0) return;
  struct stat st {};
  if (length > 0 && fstat(fd, &st) == 0 && st.st_size < length && ftruncate(fd, length) != 0) {
    ::close(fd);
    return;
  }
  std::string bytes(reinterpret_cast<const char*>(data), std::min(size, span));
  bytes.resize(std::max(span, bytes.size()), '\0');
  if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), at) < 0) {
    // Nothing to do: the restore then reads what is there.
  }
  ::close(fd);
}

constexpr uint32_t kSlots = 9;
constexpr size_t kHeaderBytes = 32 * 4;
constexpr size_t kXpt2Bytes = 33 * 4;
// Where a 5-RU frame's "xpt2" block lies: below the header, SDI and audio
// crosspoints, FCL, PiP/UMD and audio-mux blocks.
constexpr uint32_t kXpt2Start = 0x80000 - 32 - 161 - 3584 - kSlots * 300 - kSlots * 300 - kSlots - 33;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  using zorvix::router::ZorvixSRAMInterface;
  size_t line = 0;
  while (line < size && data[line] != '\n') ++line;
  const size_t sizeEnd = line < size ? line + 1 : size;
  writeAt(root.dir + "/sys/class/uio/uio1/maps/map0/size", data, sizeEnd, 0, sizeEnd, 0, true);

  // What survived in the SRAM: the header block's words, then the "xpt2" block's.
  const uint8_t* words = data + sizeEnd;
  const size_t wordBytes = size - sizeEnd;
  const std::string sramPath = root.dir + "/dev/uio1";
  writeAt(sramPath, words, wordBytes, off_t(0x7FFE0) * 4, kHeaderBytes, 0x400000, false);
  const size_t xpt2Given = wordBytes > kHeaderBytes ? wordBytes - kHeaderBytes : 0;
  writeAt(sramPath, words + std::min(wordBytes, kHeaderBytes), xpt2Given, off_t(kXpt2Start) * 4, kXpt2Bytes, 0, false);

  const uint8_t switchboard[4] = {0x57, 0x51, 0, 0};  // the last word of Switchboard's part
  writeAt(sramPath, switchboard, 4, off_t(0x4FFFF) * 4, 4, 0, false);

  ZorvixSRAMInterface sram;
  if (sram.open() != 0) return 0;
  const bool trusted = sram.applyHeaderRule();
  const zorvix::router::FrameVariant& fr5 = *zorvix::router::frameVariant(zorvix::router::kFR5);
  if (!sram.addBlock("sdi_xpt", fr5.sdiXptWordCount) || !sram.addBlock("audio_xpt", fr5.audioXptWordCount) ||
      !sram.addBlock("fcl_xpt", kSlots * 300) || !sram.addBlock("mv_pip_umd", kSlots * 300) ||
      !sram.addBlock("audio_mux", kSlots))
    std::abort();
  zorvix::router::Xpt2Crosspoint xpt2(sram, nullptr);
  if (!xpt2.addXpt2SRAMBlock() || sram.blockStart("xpt2") != kXpt2Start) std::abort();
  if (trusted) xpt2.loadXpt2FromSRAM();
  else xpt2.resetXpt2();
  for (uint32_t s = 0; s < zorvix::router::Xpt2Crosspoint::kOutputs; ++s)
    if (xpt2.input(s) > zorvix::router::Xpt2Crosspoint::kUnusedInput) std::abort();
  // Switchboard's part is never touched.
  if (sram.readWord(0x4FFFF) != 0x5157) std::abort();
  return 0;
}
