// The provider's TCP input: any bytes, in any pieces, give frames, roots or
// errors and never a crash, a hang or a read past the input. Every frame the
// decoder accepts must come back unchanged through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ember/S101.h"
#include "ember/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, the rest is the stream.
  size_t piece = (data[0] % 16) + 1;
  ++data;
  --size;

  ember::Limits limits;
  limits.maxDepth = 32;
  limits.maxMessageSize = 16 * 1024;
  ember::StreamReader reader(limits, 4096);
  ember::StreamReader::Handlers handlers{[](ember::glow::Root&&) {}, [] {}, [](const char*) {}};
  ember::s101::FrameDecoder frames(4096);
  for (size_t i = 0; i < size; i += piece) {
    size_t n = size - i < piece ? size - i : piece;
    reader.feed(data + i, n, handlers);
    frames.feed(data + i, n, [](const std::vector<uint8_t>& contents) {
      ember::s101::FrameDecoder again;
      std::vector<uint8_t> wire = ember::s101::encodeFrame(contents);
      int seen = 0;
      again.feed(wire.data(), wire.size(), [&](const std::vector<uint8_t>& back) {
        if (back != contents) abort();
        ++seen;
      });
      if (seen != 1) abort();
    });
  }
  return 0;
}
