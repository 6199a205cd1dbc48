// MCC file text into the reader, every entry it accepts into a caption
// distribution packet, and those into a consumer with the standard decoders
// and a CEA-608 listener, as a caption file would be played.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Mcc.h"
#include "multiviewer/tilecaster/captions/StandardCaptionDecoders.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/Log.h"

namespace {

using namespace multiview;

// The consumer is given a pointer to log, so log is declared first and is destroyed after it. The
// subscription has to be kept as well, because dropping it would take the listener away.
struct Harness {
  testkit::DiscardLog log;
  std::shared_ptr<CaptionConsumer> consumer;
  CaptionSubscription box;
  size_t seen = 0;
  Harness() {
    zorvix::setLogSink([](int, const std::string&) {});
    consumer = std::make_shared<CaptionConsumer>(1, &log);
    installStandardDecoders(*consumer);
    box = consumer->onCEA608([this](const std::vector<CaptionWindow>& ws) {
      for (const CaptionWindow& w : ws)
        for (const CaptionRow& r : w.rows) seen += r.text.size();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  // The harness is built once per process, so whatever the last input left in the decoders is
  // cleared before this one. The low bit of the size then picks extended backspace: on for 7
  // bytes, off for 8.
  h.consumer->reset();
  h.consumer->setExtendedBackspace(size & 1);
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream errors;
  MccFile file;
  try {
    file = readMccStream(in, "fuzz.mcc", errors);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (file.rate < kMcc24 || file.rate > kMccNoRate) __builtin_trap();
  for (const MccEntry& e : file.entries) {
    // An entry must convert to a time of zero or more under every rate value, not just the one the
    // file names.
    for (int32_t rate = kMcc24; rate <= kMccNoRate; ++rate)
      if (mccTimestampToNanoseconds(e, rate) < 0) __builtin_trap();
    try {
      const Cdp cdp = mccEntryToCdp(e);
      // The packet must be exactly three bytes shorter than its entry.
      if (cdp.data.size() + 3 != e.data.size()) __builtin_trap();
      if (h.consumer->handleCDP(cdp.data)) h.consumer->flush();
    } catch (const std::runtime_error&) {
      h.consumer->reset();
    }
  }
  (void)unpack10BitWords(file.entries.empty() ? std::vector<uint8_t>() : file.entries[0].data);
  return 0;
}
