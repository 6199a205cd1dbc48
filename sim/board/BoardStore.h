#pragma once
// The boards' register words that link transfers read and write, kept in a
// file mapped shared, so that a test or tool in another process sees and
// sets them while a simulated link runs (BoardStore::open on the same path).
//
// File layout (little-endian): a 16-byte header {magic "ZBST", version 1,
// capacity, 0} and `capacity` slots of 16 bytes {key + 1 (0 = free),
// value, 0}, open-addressed by key. Slots are claimed and read with atomic
// operations, so processes need no further lock. A word never written reads 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class BoardStore {
 public:
  static constexpr uint32_t kDefaultCapacity = 1u << 16;

  // An empty store in anonymous memory (this process only).
  BoardStore();
  ~BoardStore();
  BoardStore(const BoardStore&) = delete;
  BoardStore& operator=(const BoardStore&) = delete;

  // Opens (creating when missing) the store file at a host path; false with
  // `error` set when it cannot be made or is not a store.
  bool open(const std::string& hostPath, std::string* error);

  uint32_t read(const WordAddress& at) const;
  // False when the address is invalid or the store is full (the word is then
  // not kept, and the caller must say so).
  bool write(const WordAddress& at, uint32_t value);
  bool contains(const WordAddress& at) const;

 private:
  struct Slot;
  Slot* find(uint64_t key, bool claim) const;
  void unmap();

  void* map_ = nullptr;
  size_t bytes_ = 0;
  uint32_t capacity_ = 0;
  Slot* slots_ = nullptr;
};

}  // namespace zorvix::sim
