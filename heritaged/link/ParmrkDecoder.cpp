/*
 * Undoes the port's PARMRK escaping with a three-state machine, and judges a transmit echo by
 * running the captured bytes through a fresh decoder. The state outlives a call while runStart
 * does not, since plain bytes are delivered before decode() returns.
 */
#include "heritaged/link/ParmrkDecoder.h"

void ParmrkDecoder::decode(const uint8_t* bytes, size_t length, const DataSink& data, const EventSink& event) {
  static const uint8_t kFF = 0xFF;
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) data(bytes + runStart, end - runStart);
  };
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case kPlain:
        if (byte == 0xFF) {
          // For 41 FF FF 42 the sink gets 41 here, then a single FF from the escape, then 42.
          flush(i);
          state_ = kAfterFF;
          runStart = i + 1;
        }
        break;
      case kAfterFF:
        if (byte == 0xFF) {
          data(&kFF, 1);
          state_ = kPlain;
        } else if (byte == 0x00) {
          state_ = kAfterFF00;
        } else {
          event(kJunk);
          state_ = kPlain;
        }
        runStart = i + 1;
        break;
      case kAfterFF00:
        event(byte == 0x00 ? kBreak : kLineError);
        state_ = kPlain;
        runStart = i + 1;
        break;
    }
  }
  if (state_ == kPlain) flush(length);
}

namespace hbusecho {

namespace {

std::vector<uint8_t> unescape(const std::vector<uint8_t>& captured) {
  std::vector<uint8_t> echo;
  ParmrkDecoder decoder;
  decoder.decode(
      captured.data(), captured.size(), [&](const uint8_t* bytes, size_t n) { echo.insert(echo.end(), bytes, bytes + n); },
      [&](ParmrkDecoder::Event) { echo.clear(); });
  return echo;
}

}  // namespace

Result compare(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& sent) {
  const std::vector<uint8_t> echo = unescape(captured);
  if (echo.empty()) return kNone;
  // With 01 02 sent, a capture of 01 FF 00 00 02 leaves only 02 and so differs; 01 02 matches.
  return echo == sent ? kMatches : kDiffers;
}

size_t unescapedLength(const std::vector<uint8_t>& captured) { return unescape(captured).size(); }

}  // namespace hbusecho
