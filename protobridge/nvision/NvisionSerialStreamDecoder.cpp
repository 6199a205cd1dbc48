/*
 * Assembles serial frames byte by byte across chunks. decode waits for an FF, checks the mark, N
 * and command as they arrive, and emits a packet once N + 7 bytes are there and the checksum
 * agrees. count_, synced_ and n_ carry a partial frame to the next call, and reset clears them
 * after each finished or rejected frame.
 */
#include "protobridge/nvision/NvisionSerialStreamDecoder.h"

#include <utility>

#include "platform/Log.h"

using zorvix::zlog;

namespace {
constexpr uint8_t kRequestMark = 0xFE;
constexpr uint8_t kReplyMark = 0xF0;
}  // namespace

NvisionSerialStreamDecoder::NvisionSerialStreamDecoder(std::string name) : name_(std::move(name)) {}

bool NvisionSerialStreamDecoder::isValidCommand(uint8_t command, uint8_t n) {
  using namespace nvisionserial;
  switch (command) {
    // N counts the command and its data: a take has 1 + 2 + 2 bytes, a query or protect 1 + 2.
    case kTake: return n == 5;
    case kSourceQuery:
    case kLock:
    case kProtect:
    case kUnprotect:
    case kProtectQuery: return n == 3;
    case kSourceStatus: return n == 5 || n == 6;
    case kUnsupported: return true;
    case 0x80:
    case kLockedStatus:
    case kProtectedStatus:
    case kUnprotectedStatus: return n == command;
    default: return false;
  }
}

void NvisionSerialStreamDecoder::reset() {
  count_ = 0;
  synced_ = false;
  n_ = 0;
}

std::vector<NvisionSerialPacket> NvisionSerialStreamDecoder::decode(const uint8_t* bytes, size_t length) {
  std::vector<NvisionSerialPacket> packets;
  // The timer restarts with each chunk, so it measures the silence between chunks, not a frame's
  // total duration.
  if (timer_.expired()) reset();
  timer_.start();
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    if (!synced_) {
      if (b != 0xFF || count_ != 0) continue;
      synced_ = true;
    } else if (count_ == 1) {
      if (b != kRequestMark && b != kReplyMark) {
        reset();
        continue;
      }
    } else if (count_ >= nvisionserial::kMaxFrame) {
      zlog(LOG_WARNING, "%s decode error: too long\n", name_.c_str());
      reset();
      continue;
    } else if (count_ == 5) {
      n_ = b;
    } else if (count_ == 6) {
      // A reply frame carries nothing but another router's source status.
      const bool reply = frame_[1] == kReplyMark;
      if (reply ? b != nvisionserial::kSourceStatus || !isValidCommand(b, n_) : !isValidCommand(b, n_)) {
        zlog(LOG_WARNING, "unsupported cmd %x/length %x\n", b, n_);
        reset();
        continue;
      }
    }
    frame_[count_++] = b;
    if (count_ >= 7 && count_ == size_t{n_} + 7) {
      // Leaves out the leading FF and the checksum itself: for a 12-byte take it sums bytes 1 to
      // 10.
      const uint8_t expected = nvisionserial::checksum(frame_ + 1, count_ - 2);
      if (expected == frame_[count_ - 1]) {
        packets.emplace_back(frame_, count_);
      } else {
        zlog(LOG_WARNING, "%s bad chksum %x\n", name_.c_str(), frame_[count_ - 1]);
      }
      reset();
    }
  }
  return packets;
}
