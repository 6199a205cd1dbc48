#pragma once
// Receiving side of SW-P-08: turns the bytes of one link, in arrival order,
// into events. A frame whose checksum holds is delivered whole, as received
// minus the stuffing (DLE STX, message, BTC, CHK, DLE ETX); BTC is not
// checked against the message length. DLE ACK and DLE NAK between frames
// raise their events. A frame with a bad CHK raises the checksum event; one
// broken by a DLE and a byte other than DLE or ETX, one longer than the
// buffer, or one interrupted by a pause longer than the inter-byte gap is
// dropped and the parser waits for the next DLE. A DLE STX inside a frame
// drops the frame so far and begins a new one, so the frame that follows a
// cut-off one is not lost.
//
// One parser belongs to one link and is fed from that link's receive thread,
// on which the handler also runs; it takes no lock.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class SWP08StreamParser {
 public:
  enum EventType { kAck = 0, kNak = 1, kMessage = 2, kChecksumError = 3 };
  // Only kMessage carries bytes; the other events pass an empty vector.
  using EventHandler = std::function<void(EventType, const std::vector<uint8_t>&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr size_t kBufferSize = 256;
  static constexpr std::chrono::milliseconds kDefaultInterByteGap{1000};

  // `clock` (monotonic; steady_clock when empty) and `interByteGap` are
  // seams for tests.
  explicit SWP08StreamParser(EventHandler handler = {},
                             std::chrono::milliseconds interByteGap = kDefaultInterByteGap,
                             Clock clock = {});

  void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

  // Feeds one received byte; calls the handler at most once.
  void processByte(uint8_t b);

  // 1 when the CHK of the complete frame in the buffer is right, else 0.
  int probel_rx_buff_test_checksum() const;

 private:
  enum State { kIdle, kAfterDle, kInFrame, kDleInFrame };

  // False (and the frame dropped) when the buffer is full.
  bool store(uint8_t b);
  void raise(EventType type, const std::vector<uint8_t>& bytes);
  bool gapExpired(std::chrono::steady_clock::time_point now) const;

  EventHandler handler_;
  const std::chrono::milliseconds interByteGap_;
  Clock clock_;
  bool timerStarted_ = false;
  std::chrono::steady_clock::time_point lastByte_{};

  State state_ = kIdle;
  std::array<uint8_t, kBufferSize> buffer_{};
  size_t length_ = 0;
};
