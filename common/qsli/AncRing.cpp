#include "common/qsli/AncRing.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Log.h"

namespace qsliq {
namespace {

uint32_t loadIndex(const uint32_t* at) {
  __sync_synchronize();
  const uint32_t v = __atomic_load_n(at, __ATOMIC_SEQ_CST);
  __sync_synchronize();
  return v;
}

void storeIndex(uint32_t* at, uint32_t v) {
  __sync_synchronize();
  __atomic_store_n(at, v, __ATOMIC_SEQ_CST);
  __sync_synchronize();
}

bool isPacketType(uint32_t header) {
  const uint32_t type = header & 0xFF;
  return type == 0x61 || type == 0x43 || type == 0x53;  // 'a', 'C', 'S'
}

}  // namespace

void AncRing::open(const std::string& name) {
  openReader(name);
  // An index at or past the ring's end (a fresh object, a reader gone wrong)
  // would place words outside the ring: start over.
  if (loadIndex(&indices_[0]) >= kWords || loadIndex(&indices_[1]) >= kWords) {
    storeIndex(&indices_[0], 0);
    storeIndex(&indices_[1], 0);
  }
}

void AncRing::openReader(const std::string& name) {
  file_ = std::make_unique<SharedMemoryFile>(name, kFileBytes);
  indices_ = static_cast<uint32_t*>(file_->data());
  ring_ = indices_ + 2;
}

uint32_t AncRing::readIndex() const { return loadIndex(&indices_[0]); }
uint32_t AncRing::writeIndex() const { return loadIndex(&indices_[1]); }

bool AncRing::push(uint32_t channelId, const uint32_t* words, uint32_t count, Kind kind) {
  const uint32_t read = readIndex() % kWords;
  const uint32_t write = writeIndex() % kWords;
  const uint32_t free = (read - write - 1) % kWords;
  if (count >= free) return false;
  const uint32_t header = (channelId & 0x7FF) | (kind == kMarker ? 0x8000u : 0) | (count & 0xFF) << 16;
  uint32_t pos = write;
  ring_[pos] = header;
  for (uint32_t i = 0; i < count; ++i) {
    pos = (pos + 1) % kWords;
    ring_[pos] = kind == kBackward ? *(words - i) : words[i];
  }
  storeIndex(&indices_[1], (pos + 1) % kWords);
  return true;
}

bool AncRing::front(Packet& packet, std::vector<uint32_t>& scratch) const {
  const uint32_t read = readIndex();
  const uint32_t write = writeIndex();
  if (read >= kWords || write >= kWords)
    throw std::runtime_error(fmt::format("ANC ring index outside the ring (read {}, write {})", read, write));
  if (read == write) return false;
  const uint32_t header = ring_[read];
  const uint32_t count = (header >> 16) & 0xFF;
  if (count >= (write - read) % kWords) throw std::runtime_error("packet length is greater than available bytes");
  packet.position = read;
  packet.channel = header & 0x7FF;
  packet.marker = (header & 0x8000) != 0;
  packet.count = count;
  const uint32_t first = (read + 1) % kWords;
  if (first + count <= kWords) {
    packet.data = ring_ + first;
  } else {
    const uint32_t tail = kWords - first;
    scratch.resize(count);
    std::copy(ring_ + first, ring_ + kWords, scratch.begin());
    std::copy(ring_, ring_ + (count - tail), scratch.begin() + tail);
    packet.data = scratch.data();
  }
  return true;
}

void AncRing::pop(const Packet& packet) { storeIndex(&indices_[0], (packet.position + 1 + packet.count) % kWords); }

void AncRing::discardAll() { storeIndex(&indices_[0], writeIndex() % kWords); }

void AncRing::pushPackets(uint32_t channelId, const uint32_t* buffer, int direction) {
  const bool forward = direction == 0;
  long i = forward ? 0 : long(kBufferWords) - 1;
  while (i >= 0 && i < long(kBufferWords) && buffer[i] != 0) {
    const uint32_t w = buffer[i];
    if (!(w & 0x80000000u)) {
      const uint32_t marker[2] = {2, w};
      push(channelId, marker, 2, kMarker);
      i += forward ? 1 : -1;
      continue;
    }
    const long n = long((((w >> 16) & 0xFF) + 3) / 4);
    // The packet's words must all lie inside the buffer.
    if (forward ? i + n >= long(kBufferWords) : i - n < 0) break;
    if (n != 0 && isPacketType(w)) {
      if (!push(channelId, &buffer[i], uint32_t(n + 1), forward ? kForward : kBackward))
        zorvix::zlog(LOG_ERR, "ANC Buffer is full. ChannelID: %d Anc packet dropped.", int(channelId));
    }
    i += forward ? n + 1 : -(n + 1);
  }
}

}  // namespace qsliq
