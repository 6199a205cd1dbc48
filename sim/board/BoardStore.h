#pragma once
// The boards' register words that link transfers read and write, kept in a
// file mapped shared, so that a test or tool in another process sees and
// sets them while a simulated link runs (BoardStore::open on the same path).
//
// Words are kept in pages of 64 consecutive register addresses, as transfers
// move runs of words. File layout (little-endian): a 16-byte header {magic
// "ZBST", version 2, page capacity, 0} and `capacity` pages of 272 bytes
// {page key + 1 (0 = free), mask of the words written, 64 values},
// open-addressed by page key with a bounded probe run. Pages are claimed
// and words read and written with atomic operations, so processes need no
// further lock. A word never written reads 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/board/WordAddress.h"

namespace zorvix::sim {

class BoardStore {
 public:
  static constexpr uint32_t kPageWords = 64;
  static constexpr uint32_t kDefaultCapacity = 1u << 12;  // pages

  // An empty store in this process's memory, of `capacity` pages.
  explicit BoardStore(uint32_t capacity = kDefaultCapacity);
  ~BoardStore();
  BoardStore(const BoardStore&) = delete;
  BoardStore& operator=(const BoardStore&) = delete;

  // Opens (creating when missing) the store file at a host path; false with
  // `error` set when it cannot be made or is not a store.
  bool open(const std::string& hostPath, std::string* error);

  uint32_t read(const WordAddress& at) const;
  // `count` words from `first` on (addresses first.address + i, within the
  // block) into `out`, as that many read() calls give them, each page
  // looked up once.
  void readRun(const WordAddress& first, uint32_t count, uint32_t* out) const;
  // False when the address is invalid or the store has no room near the
  // word's slot (the word is then not kept, and the caller must say so).
  bool write(const WordAddress& at, uint32_t value);
  bool contains(const WordAddress& at) const;

 private:
  struct Page;
  Page* find(uint64_t pageKey, bool claim) const;
  Page* remember(uint64_t pageKey, Page* page) const;
  void unmap();

  void* map_ = nullptr;
  bool mapped_ = false;  // map_ is a file mapping, else calloc'd
  size_t bytes_ = 0;
  uint32_t capacity_ = 0;
  Page* pages_ = nullptr;
  uint64_t generation_ = 0;  // names this mapping in each thread's last-page memo
};

}  // namespace zorvix::sim
