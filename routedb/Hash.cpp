/*
 * Computes a 32-bit hash in four parallel 8-bit lanes that run over the same bytes and differ only
 * in how they start. The integer and text feeds all end in startBytes or continueBytes, and the
 * add methods choose between the two by started_. The order of the feeds is part of the result.
 */
#include "routedb/Hash.h"

namespace TlkDB {
namespace {

// A fixed permutation of 0..255; every program that reads or writes packed
// tables must use exactly this one.
constexpr uint8_t kPermutation[256] = {
    98,  6,   85,  150, 36,  23,  112, 164, 135, 207, 169, 5,   26,  64,  165, 219,
    61,  20,  68,  89,  130, 63,  52,  102, 24,  229, 132, 245, 80,  216, 195, 115,
    90,  168, 156, 203, 177, 120, 2,   190, 188, 7,   100, 185, 174, 243, 162, 10,
    237, 18,  253, 225, 8,   208, 172, 244, 255, 126, 101, 79,  145, 235, 228, 121,
    123, 251, 67,  250, 161, 0,   107, 97,  241, 111, 181, 82,  249, 33,  69,  55,
    59,  153, 29,  9,   213, 167, 84,  93,  30,  46,  94,  75,  151, 114, 73,  222,
    197, 96,  210, 45,  16,  227, 248, 202, 51,  152, 252, 125, 81,  206, 215, 186,
    39,  158, 178, 187, 131, 136, 1,   49,  50,  17,  141, 91,  47,  129, 60,  99,
    154, 35,  86,  171, 105, 34,  38,  200, 147, 58,  77,  118, 173, 246, 76,  254,
    133, 232, 196, 144, 198, 124, 53,  4,   108, 74,  223, 234, 134, 230, 157, 139,
    189, 205, 199, 128, 176, 19,  211, 236, 127, 192, 231, 70,  233, 88,  146, 44,
    183, 201, 22,  83,  13,  214, 116, 109, 159, 32,  95,  226, 140, 220, 57,  12,
    221, 31,  209, 182, 143, 92,  149, 184, 148, 62,  113, 65,  37,  27,  106, 166,
    3,   14,  204, 72,  21,  41,  56,  66,  28,  193, 40,  217, 25,  54,  179, 117,
    238, 87,  240, 155, 180, 170, 242, 212, 191, 163, 78,  218, 137, 194, 175, 110,
    43,  119, 224, 71,  122, 142, 42,  160, 104, 48,  247, 103, 15,  11,  138, 239,
};

// Shifts fix the byte order whatever the machine's own order is, so tables hash alike on all
// hosts.
void bigEndian(uint32_t value, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

bool Hash::startBytes(const void* bytes, size_t length) {
  if (length == 0) return false;
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i) {
    // The cast wraps the index at 256: a first byte of 255 makes lane 1 look up entry 0. Without
    // it the sum would run past the table.
    uint8_t h = kPermutation[static_cast<uint8_t>(b[0] + i)];
    for (size_t j = 1; j < length; ++j) h = kPermutation[h ^ b[j]];
    lanes_[i] = h;
    result_[i] = h;
  }
  started_ = true;
  return true;
}

// Expects a started hash. It does not look at started_, and lanes still at zero would all run
// alike and give four equal bytes.
void Hash::continueBytes(const void* bytes, size_t length) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < 4; ++i) {
    uint8_t h = lanes_[i];
    for (size_t j = 0; j < length; ++j) h = kPermutation[h ^ b[j]];
    lanes_[i] = h;
    result_[i] = h;
  }
}

bool Hash::startInt(uint32_t value) {
  uint8_t bytes[4];
  bigEndian(value, bytes);
  return startBytes(bytes, sizeof bytes);
}

void Hash::continueInt(uint32_t value) {
  uint8_t bytes[4];
  bigEndian(value, bytes);
  continueBytes(bytes, sizeof bytes);
}

void Hash::addInt(uint32_t value) {
  if (started_) {
    continueInt(value);
  } else {
    startInt(value);
  }
}

void Hash::addString(std::string_view text) {
  if (started_) {
    continueString(text);
  } else {
    startString(text);
  }
}

bool Hash::startIntPair(uint32_t a, uint32_t b) {
  startInt(a);
  continueInt(b);
  return true;
}

// Both halves chain on, so the hash must be started already; addInt64 makes that choice for its
// callers.
void Hash::addIntPair(uint32_t a, uint32_t b) {
  continueInt(a);
  continueInt(b);
}

// The words go low first, but the bytes within a word go high first: 0x0000000100000002 is fed as
// 00 00 00 02 00 00 00 01.
void Hash::addInt64(uint64_t value) {
  const auto low = static_cast<uint32_t>(value);
  const auto high = static_cast<uint32_t>(value >> 32);
  if (started_) {
    addIntPair(low, high);
  } else {
    startIntPair(low, high);
  }
}

uint32_t Hash::value() const {
  // Widened before shifting, since a uint8_t would become a signed int and a top byte of 128 or
  // more would reach its sign bit.
  return (uint32_t{result_[0]} << 24) | (uint32_t{result_[1]} << 16) | (uint32_t{result_[2]} << 8) |
         uint32_t{result_[3]};
}

uint32_t Hash::ofBytes(const void* bytes, size_t length) {
  Hash hash;
  hash.startBytes(bytes, length);
  return hash.value();
}

}  // namespace TlkDB
