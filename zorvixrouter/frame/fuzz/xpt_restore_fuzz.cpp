// The crosspoint restore over SRAM contents that survived a restart: the
// first byte picks the frame (even FR5, odd FR12), the rest are the words of
// the "sdi_xpt" block and then of the "audio_xpt" block. Whatever they hold,
// every output comes back routed to an input of the frame or disconnected.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zorvixrouter/frame/FrameVariants.h"

namespace {

struct Root {
  std::string dir;
  Root() {
    dir = (std::filesystem::temp_directory_path() / ("xpt-restore-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir + "/sys/class/uio/uio1/maps/map0");
    std::filesystem::create_directories(dir + "/dev");
    std::ofstream(dir + "/sys/class/uio/uio1/maps/map0/size") << "0x400000\n";
    std::filesystem::resize_file((std::ofstream(dir + "/dev/uio1"), dir + "/dev/uio1"), 0x400000);
    setenv("ZORVIX_ROOT", dir.c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
  }
  ~Root() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  using namespace zorvix;
  if (size < 1) return 0;
  router::ZorvixSRAMInterface sram;
  if (sram.open() != 0) std::abort();
  sram.clear();
  if (sram.applyHeaderRule()) std::abort();  // a cleared SRAM has no header

  frame::FrameParts parts{nullptr, nullptr, &sram, nullptr, nullptr};
  std::unique_ptr<frame::ZorvixFrame> f = frame::makeFrame(data[0] & 1 ? 12 : 5, parts);
  if (!f || !f->init()) std::abort();
  if (!sram.addBlock("sdi_xpt", f->getSDIXptWordCount()) || !sram.addBlock("audio_xpt", f->getAudioXptSize()))
    std::abort();
  std::vector<uint32_t> words((size - 1) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
  const uint32_t sdi = std::min<uint32_t>(uint32_t(words.size()), f->getSDIXptWordCount());
  sram.writeBlock("sdi_xpt", 0, sdi, words.data());
  sram.writeBlock("audio_xpt", 0, std::min<uint32_t>(uint32_t(words.size()) - sdi, f->getAudioXptSize()),
                  words.data() + sdi);

  std::string text;
  f->loadSDIXptFromSRAM(&text);
  for (uint32_t out = 0; out < f->getSDIOutputCount(); ++out) {
    const uint16_t in = f->getSDIXpt(int(out));
    if (in != frame::ZorvixFrame::kDisconnect && in != frame::ZorvixFrame::kUnrouted && in >= f->getSDIInputCount())
      std::abort();
  }
  if (text.size() != f->getSDIOutputCount() * 8 + 1) std::abort();
  return 0;
}
