/*
 * Cuts a byte stream into NVISION frames whose header holds the total length as a big-endian word
 * at bytes 8-11. decode tests the header with startsFrame as it grows and emits a packet when the
 * collected count equals that length, keeping a partial frame for the next chunk.
 */
#include "protobridge/nvision/NvisionStreamDecoder.h"

#include <cstring>
#include <utility>

#include "platform/Log.h"
#include "protoframework/BigEndianWords.h"

NvisionStreamDecoder::NvisionStreamDecoder(std::string name) : name_(std::move(name)) {}

bool NvisionStreamDecoder::startsFrame() const {
  if (count_ >= 2 && frame_[1] != 0) return false;
  if (count_ >= 3 && frame_[2] != 0) return false;
  if (count_ >= 4 && frame_[3] != nvision::kProtocolWord) return false;
  if (count_ == 12) {
    const uint32_t length = readUint32BE(frame_ + 8);
    if (length > nvision::kMaxFrame) {
      zorvix::zlog(LOG_WARNING, "%s decode error: too long\n", name_.c_str());
      return false;
    }
    // Shorter than its own header: such a frame could never end.
    if (length < nvision::kHeaderSize) {
      zorvix::zlog(LOG_WARNING, "%s decode error: too short (%u)\n", name_.c_str(), length);
      return false;
    }
  }
  return true;
}

std::vector<NvisionPacket> NvisionStreamDecoder::decode(const uint8_t* bytes, size_t length) {
  std::vector<NvisionPacket> packets;
  if (timer_.expired()) reset();
  timer_.start();
  for (size_t i = 0; i < length; ++i) {
    frame_[count_++] = bytes[i];
    // Once its header has passed, a frame in the making stays one until its
    // length is reached.
    if (count_ <= 12) {
      // Slides the window one byte at a time until what remains could start a frame again. It ends
      // at the latest with one byte left, since startsFrame puts no condition on byte 0: 00 05
      // becomes 05.
      while (count_ > 0 && !startsFrame()) {
        --count_;
        std::memmove(frame_, frame_ + 1, count_);
      }
    }
    if (count_ >= 12 && count_ == readUint32BE(frame_ + 8)) {
      packets.emplace_back(frame_, count_);
      count_ = 0;
    }
  }
  return packets;
}
