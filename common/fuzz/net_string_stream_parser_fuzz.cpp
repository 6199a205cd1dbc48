// The asynchronous client's frame cutter over arbitrary bytes, fed in chunks
// whose sizes the input chooses, as a socket would deliver them.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "common/async/NetStringStreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  qmx::NetStringStreamParser parser;
  size_t frames = 0;
  parser.setFrameCallback([&](std::vector<char>&& f) {
    // Every frame ends in the 0 byte that makes its text a C string.
    if (f.empty() || f.back() != '\0') __builtin_trap();
    ++frames;
  });
  // The first byte picks the chunk size.
  const size_t chunk = 1 + data[0] % 64;
  size_t i = 1;
  while (i < size) {
    const size_t n = std::min(chunk, size - i);
    parser.feed(data + i, n);
    i += n;
  }
  // The same bytes in one piece yield the same number of frames.
  qmx::NetStringStreamParser whole;
  size_t wholeFrames = 0;
  whole.setFrameCallback([&](std::vector<char>&&) { ++wholeFrames; });
  whole.feed(data + 1, size - 1);
  if (frames != wholeFrames) __builtin_trap();
  return 0;
}
