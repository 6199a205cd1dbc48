#pragma once
// The HBus port runs with PARMRK: a data byte 0xFF arrives as 0xFF 0xFF, a
// break as 0xFF 0x00 0x00 and a byte received with a parity or framing error
// as 0xFF 0x00 x. ParmrkDecoder turns that stream back into data bytes and
// line events. An escape split over two reads is carried to the next call,
// so the result never depends on how the port cut its reads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class ParmrkDecoder {
 public:
  enum Event {
    kBreak,      // 0xFF 0x00 0x00
    kLineError,  // 0xFF 0x00 x, x dropped
    kJunk,       // 0xFF and a byte that is neither 0x00 nor 0xFF, skipped
  };
  using DataSink = std::function<void(const uint8_t* bytes, size_t length)>;
  using EventSink = std::function<void(Event event)>;

  // Runs of plain data go to `data` (in order, between events), escapes to
  // `event`. An incomplete escape at the end waits for the next call.
  void decode(const uint8_t* bytes, size_t length, const DataSink& data, const EventSink& event);
  // Forgets a pending escape.
  void reset() { state_ = kPlain; }
  bool pending() const { return state_ != kPlain; }

 private:
  enum State { kPlain, kAfterFF, kAfterFF00 };
  State state_ = kPlain;
};

namespace hbusecho {

enum Result { kNone = 0, kDiffers = 1, kMatches = 2 };

// The escaped bytes read back while a frame went out, against the frame.
// Any line event throws away what was collected before it; nothing left
// means no echo (the sender resends at its deadline).
Result compare(const std::vector<uint8_t>& captured, const std::vector<uint8_t>& sent);
// How many data bytes `captured` holds once unescaped (escapes reset it).
size_t unescapedLength(const std::vector<uint8_t>& captured);

}  // namespace hbusecho
