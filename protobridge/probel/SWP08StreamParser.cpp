#include "protobridge/probel/SWP08StreamParser.h"

#include "platform/Log.h"
#include "protobridge/probel/SWP08Frame.h"

using zorvix::zlog;

namespace {
const std::vector<uint8_t> kNoBytes;
}

SWP08StreamParser::SWP08StreamParser(EventHandler handler, std::chrono::milliseconds interByteGap,
                                     Clock clock)
    : handler_(std::move(handler)), interByteGap_(interByteGap), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

bool SWP08StreamParser::gapExpired(std::chrono::steady_clock::time_point now) const {
  if (!timerStarted_) return true;
  const auto elapsed = now - lastByte_;
  // A clock that went backwards is treated as a gap, as a pause would be.
  return elapsed < elapsed.zero() || elapsed >= interByteGap_;
}

void SWP08StreamParser::raise(EventType type, const std::vector<uint8_t>& bytes) {
  if (handler_) handler_(type, bytes);
}

bool SWP08StreamParser::store(uint8_t b) {
  if (length_ >= buffer_.size()) {
    zlog(LOG_INFO, "SW-P-08 Rx frame longer than %zu bytes dropped\n", buffer_.size());
    state_ = kIdle;
    return false;
  }
  buffer_[length_++] = b;
  return true;
}

void SWP08StreamParser::processByte(uint8_t b) {
  const auto now = clock_();
  if (gapExpired(now)) state_ = kIdle;
  timerStarted_ = true;
  lastByte_ = now;

  switch (state_) {
    case kIdle:
      break;  // handled below, together with the byte that overflowed a frame

    case kAfterDle:
      if (b == swp08::STX) {
        store(b);
        state_ = kInFrame;
      } else if (b == swp08::ACK) {
        zlog(LOG_INFO, "SW-P-08 Rx ACK\n");
        state_ = kIdle;
        raise(kAck, kNoBytes);
      } else if (b == swp08::NAK) {
        zlog(LOG_INFO, "SW-P-08 Rx NAK\n");
        state_ = kIdle;
        raise(kNak, kNoBytes);
      } else {
        state_ = kIdle;
      }
      return;

    case kInFrame:
      if (!store(b)) break;
      if (b == swp08::DLE) state_ = kDleInFrame;
      return;

    case kDleInFrame:
      if (b == swp08::DLE) {
        state_ = kInFrame;  // the pair stands for one 0x10, which is stored already
        return;
      }
      if (b == swp08::ETX) {
        if (!store(b)) break;
        state_ = kIdle;
        if (probel_rx_buff_test_checksum() == 1) {
          raise(kMessage, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length_));
        } else {
          zlog(LOG_WARNING, "SW-P-08 Rx Checksum Error\n");
          raise(kChecksumError, kNoBytes);
        }
        return;
      }
      zlog(LOG_INFO, "SW-P-08 Rx DLE + invalid char %c\n", b);
      if (b == swp08::STX) {
        // DLE STX never occurs inside a good frame: the frame so far was cut
        // short and these two bytes begin the next one.
        length_ = 0;
        buffer_[length_++] = swp08::DLE;
        buffer_[length_++] = swp08::STX;
        state_ = kInFrame;
        return;
      }
      state_ = kIdle;
      return;
  }

  // Idle, or a frame just dropped for length: only a DLE can begin something.
  length_ = 0;
  if (b == swp08::DLE) {
    buffer_[length_++] = b;
    state_ = kAfterDle;
  }
}

int SWP08StreamParser::probel_rx_buff_test_checksum() const {
  // A complete frame holds at least DLE STX DLE ETX; CHK sits before the
  // closing DLE ETX and the summed bytes run from the command to BTC.
  if (length_ < 4) return 0;
  const size_t chkAt = length_ - 3;
  const uint8_t expected = chkAt > 2 ? swp08::checksum(buffer_.data() + 2, chkAt - 2) : 0;
  const uint8_t received = buffer_[chkAt];
  if (received == expected) return 1;
  zlog(LOG_DEBUG, "%s sum is 0x%02x, should be 0x%02x ......\n",
       "int SWP08StreamParser::probel_rx_buff_test_checksum()", received, expected);
  return 0;
}
