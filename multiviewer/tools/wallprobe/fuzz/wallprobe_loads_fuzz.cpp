// JSON load files (register and DDR modes) and register dump lines through
// their readers against the board model: no crash, and an element or line
// refused as unwritable sends nothing to the link.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <syslog.h>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tools/wallprobe/LoadFiles.h"
#include "multiviewer/tools/wallprobe/testing/ModelLink.h"
#include "platform/Log.h"

namespace {

void noSleep(unsigned) {}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    log_open("wallprobefuzz", 0, LOG_USER, 7);
    dev_set_sleep(noSleep);
    // The loads report on standard output.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const int lane = data[1] < 0x80 ? -1 : data[1] % 20;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // A fresh model now and then, so that loads do not pile up in its memory;
  // building one for every input would slow the search down.
  static std::unique_ptr<zorvix::wallprobetest::ModelLink> link;
  static int uses = 0;
  if (!link || ++uses % 256 == 0) {
    link.reset();
    link = std::make_unique<zorvix::wallprobetest::ModelLink>();
  }
  link->writeTransfers = 0;
  LoadCounts counts;
  switch (selector % 3) {
    case 0:
      json_load_text(text, LoadMode::kRegister, lane, &counts);
      // One block write for every element that was not refused.
      check(link->writeTransfers == counts.success + counts.failure - counts.refused);
      break;
    case 1:
      json_load_text(text, LoadMode::kDdr, lane, &counts);
      check(counts.success + counts.failure > counts.refused || link->writeTransfers == 0);
      break;
    default: {
      std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
      if (!in) return 0;
      dump_replay_stream(in, &counts);
      std::fclose(in);
      check(link->writeTransfers == counts.success + counts.failure - counts.refused);
      break;
    }
  }
  check(counts.refused <= counts.failure);
  return 0;
}
