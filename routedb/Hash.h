#pragma once
// The 32-bit content hash of the packed route tables: four 8-bit Pearson
// lanes over one byte stream, read together as a big-endian number. Every
// writer of the tables stores column hashes made with it and the route
// database compares them with the hashes that change notices announce, so the
// permutation, the lane offsets and the byte order of each feed are fixed.
//
// Only the very first byte of a fresh hash takes the lane offset; everything
// after it, in the same call or a later one, chains through the table. So a
// text fed in pieces hashes as the whole, and feeding nothing changes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace TlkDB {

class Hash {
 public:
  Hash() = default;
  virtual ~Hash() = default;

  // Start all four lanes with the bytes; false and no change when `length`
  // is 0. A started hash becomes started again from these bytes alone.
  bool startBytes(const void* bytes, size_t length);
  // Chain further bytes into every lane; nothing when `length` is 0.
  void continueBytes(const void* bytes, size_t length);

  bool startString(std::string_view text) { return startBytes(text.data(), text.size()); }
  void continueString(std::string_view text) { continueBytes(text.data(), text.size()); }

  // The value's four bytes, most significant first.
  bool startInt(uint32_t value);
  void continueInt(uint32_t value);

  // Start when not started, else continue. An empty text leaves a fresh hash
  // unstarted.
  void addInt(uint32_t value);
  void addString(std::string_view text);

  // a's bytes then b's. startIntPair starts the hash (and returns true).
  bool startIntPair(uint32_t a, uint32_t b);
  void addIntPair(uint32_t a, uint32_t b);
  // A 64-bit value (a packed port): its low word, then its high word.
  void addInt64(uint64_t value);

  bool started() const { return started_; }
  // Lane 0 in the top byte; 0 for a hash never started.
  uint32_t value() const;

  // What a fresh hash gives after startBytes; `length` at least 1.
  static uint32_t ofBytes(const void* bytes, size_t length);

 private:
  uint8_t lanes_[4] = {0, 0, 0, 0};
  uint8_t result_[4] = {0, 0, 0, 0};
  bool started_ = false;
};

}  // namespace TlkDB
