/*
 * Keeps bytes in a circular store by two indexes, with spare room behind the end. Writing may
 * split a block across the end; peek copies the wrapped start into the spare room, so a reader
 * sees one run and then consumes it.
 */
#include "heritaged/passthrough/ByteRing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

ByteRing::ByteRing(size_t capacity, size_t mirror)
    : capacity_(capacity), mirror_(std::max(mirror, capacity / 4)), storage_(capacity + mirror_) {}

size_t ByteRing::used() const { return write_ >= read_ ? write_ - read_ : write_ + capacity_ - read_; }

size_t ByteRing::write(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  // One slot stays empty, because equal indexes mean an empty ring: capacity 1600 holds 1599
  // bytes.
  const size_t free = capacity_ - 1 - used();
  if (free == 0) {
    std::fprintf(stderr, "rb %p full\n", static_cast<void*>(this));
    return 0;
  }
  const size_t m = std::min(free, n);
  const size_t first = std::min(m, capacity_ - write_);
  std::memcpy(storage_.data() + write_, bytes, first);
  std::memcpy(storage_.data(), bytes + first, m - first);
  write_ = (write_ + m) % capacity_;
  return m;
}

ByteRing::View ByteRing::peek(size_t want) {
  const size_t held = used();
  if (held == 0) return {};
  highWater_ = std::max(highWater_, held);
  if (write_ > read_) return {storage_.data() + read_, held};
  const size_t length = std::min(held, std::max(capacity_ / 4, std::min(want, mirror_)));
  const size_t tail = capacity_ - read_;
  // With 100 bytes before the end and 400 wanted, 300 are copied behind it.
  if (tail < length) std::memcpy(storage_.data() + capacity_, storage_.data(), length - tail);
  return {storage_.data() + read_, length};
}

void ByteRing::consume(size_t n) { read_ = (read_ + std::min(n, used())) % capacity_; }
