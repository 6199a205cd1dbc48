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

#include "platform/Log.h"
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
    zorvix::setLogSink([](int, const std::string&) {});  // each damaged word is logged
  }
  ~Root() { std::filesystem::remove_all(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Root root;
  using namespace zorvix;
  if (size < 1) return 0;
  // One mapping per frame kind for the run (mapping per input costs more
  // than the restore); each input rewrites both blocks whole.
  static router::ZorvixSRAMInterface srams[2];
  const int kind = data[0] & 1;
  router::ZorvixSRAMInterface& sram = srams[kind];
  if (!sram.isMapped() && sram.open() != 0) std::abort();
  // The restore rewrites every table it restores, so one frame per kind serves the run.
  static std::unique_ptr<frame::ZorvixFrame> frames[2];
  std::unique_ptr<frame::ZorvixFrame>& f = frames[kind];
  if (!f) {
    f = frame::makeFrame(kind ? 12 : 5, frame::FrameParts{nullptr, nullptr, &sram, nullptr, nullptr});
    if (!f || !f->init()) std::abort();
    if (!sram.addBlock("sdi_xpt", f->getSDIXptWordCount()) || !sram.addBlock("audio_xpt", f->getAudioXptSize()))
      std::abort();
  }
  // Every word of both blocks is set: what the input does not give is 0.
  const uint32_t sdi = f->getSDIXptWordCount();
  std::vector<uint32_t> words(sdi + f->getAudioXptSize(), 0);
  std::memcpy(words.data(), data + 1, std::min(words.size() * 4, (size - 1) / 4 * 4));
  sram.writeBlock("sdi_xpt", 0, sdi, words.data());
  sram.writeBlock("audio_xpt", 0, f->getAudioXptSize(), words.data() + sdi);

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
