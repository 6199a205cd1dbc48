// Reply words from the MicroBlaze through the reply reader: every word is
// read exactly once, no reply is longer than 64 words, and the reader never
// runs past its buffer (the sanitizers watch the text it prints).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "multiviewer/tools/wallprobe/Mailbox.h"
#include "sim/frame/MailboxFifoModel.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  zorvix::sim::MailboxFifoModel model(nullptr);
  const size_t words = size / 4;
  for (size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, data + 4 * i, 4);
    model.pushReply(w);
  }
  check(mbx_open([&](zorvix::mailbox::MailboxOpenFailure*) { return model.openPage(); }) == 0);
  size_t read = 0;
  for (;;) {
    const int n = mbx_read_text();
    check(n >= 0 && n <= 64);
    if (n == 0) break;
    read += size_t(n);
  }
  check(read == words);
  mbx_close();
  return 0;
}
