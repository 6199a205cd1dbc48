#pragma once
// The receive ring of a passthrough client: what the client sends collects
// here until whole frames can be taken out of one contiguous view. A wrapped
// view is made contiguous by copying the ring's start after its end, into a
// mirror area large enough for the largest frame the server accepts.
#include <cstddef>
#include <cstdint>
#include <vector>

class ByteRing {
 public:
  struct View {
    const uint8_t* data = nullptr;
    size_t length = 0;
  };

  // Holds at most capacity - 1 bytes; a wrapped view shows `capacity` / 4
  // bytes, or up to `mirror` when asked for more.
  ByteRing(size_t capacity, size_t mirror);

  void reset() { read_ = write_ = 0; }
  // Stores what fits: the count stored ("rb %p full" on standard error when
  // nothing fits; the rest is lost).
  size_t write(const uint8_t* bytes, size_t n);
  // The bytes from the read index; when they wrap, at least `want` of them
  // (at most the mirror's size) or capacity / 4. Empty when nothing is held.
  View peek(size_t want = 0);
  void consume(size_t n);
  size_t used() const;
  size_t readIndex() const { return read_; }
  size_t highWater() const { return highWater_; }

  // Tests: both indexes at `index`.
  void setIndexes(size_t index) { read_ = write_ = index % capacity_; }

 private:
  const size_t capacity_;
  const size_t mirror_;
  std::vector<uint8_t> storage_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t highWater_ = 0;
};
