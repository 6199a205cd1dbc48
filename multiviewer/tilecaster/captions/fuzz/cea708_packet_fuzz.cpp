// DTVCC packets into the CEA-708 decoder of a consumer with a listener and
// a caption log that takes every entry (so every description is built).
// Each packet is an announced length byte, a byte count (up to 128) and the
// bytes. A decoding error resets the decoder, as handleCDP does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/Cea708.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/Log.h"

namespace {

using namespace multiview;

// Whatever a report holds must fit a window: eight ids, at most 16 rows of
// 64 cells of at most three UTF-8 bytes, rows in order, nothing in a Clear.
void check(const std::vector<CaptionWindow>& windows) {
  if (windows.empty() || windows.size() > 8) __builtin_trap();
  for (const CaptionWindow& w : windows) {
    if (w.id < 0 || w.id > 7) __builtin_trap();
    if (w.event == WindowChangeEvent::Clear) {
      if (!w.rows.empty()) __builtin_trap();
      continue;
    }
    if (w.event != WindowChangeEvent::UpdateAll || w.rows.empty() || w.rows.size() > 16) __builtin_trap();
    for (size_t r = 0; r < w.rows.size(); ++r)
      if (w.rows[r].row != int32_t(r) || w.rows[r].text.size() > 64 * 3) __builtin_trap();
  }
}

struct Harness {
  testkit::DiscardLog log;
  std::shared_ptr<CaptionConsumer> consumer;
  CaptionSubscription sub;
  Harness() {
    zorvix::setLogSink([](int, const std::string&) {});
    consumer = std::make_shared<CaptionConsumer>(3, &log);
    consumer->setDecoders(nullptr, makeCea708Decoder(*consumer));
    sub = consumer->onCEA708(check);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  Cea708Decoder& decoder = *h.consumer->cea708();
  decoder.reset();
  for (size_t at = 0; at + 2 <= size;) {
    DtvccPacket p;
    p.expectedLength = data[at] & 0x7F;
    size_t count = data[at + 1] % (DtvccPacket::kMaxBytes + 1);
    at += 2;
    if (count > size - at) count = size - at;
    p.data.assign(data + at, data + at + count);
    at += count;
    try {
      decoder.processPacket(p);
    } catch (const std::runtime_error&) {
      decoder.reset();
    }
  }
  return 0;
}
