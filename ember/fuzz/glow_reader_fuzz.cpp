// Glow roots from the network: any bytes decode to a root or an error. A root
// that decodes must encode to bytes that decode to the same encoding again,
// and the incremental reader fed the bytes in two pieces must agree with the
// whole-block decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ember/Glow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ember::Limits limits;
  limits.maxDepth = 32;
  limits.maxMessageSize = 64 * 1024;
  bool decoded = false;
  std::vector<uint8_t> once;
  try {
    size_t whole = ember::encodedSize(data, size, limits);
    once = ember::glow::encode(ember::glow::decode(data, whole, limits));
    decoded = true;
  } catch (const ember::DecodeError&) {
  }
  if (decoded) {
    std::vector<uint8_t> twice = ember::glow::encode(ember::glow::decode(once.data(), once.size(), limits));
    if (twice != once) abort();
  }

  ember::glow::RootReader reader(limits);
  size_t split = size / 2;
  int roots = 0;
  std::vector<uint8_t> first;
  auto onRoot = [&](ember::glow::Root&& root) {
    if (++roots == 1) first = ember::glow::encode(root);
  };
  reader.feed(data, split, onRoot, [](const char*) {});
  reader.feed(data + split, size - split, onRoot, [](const char*) {});
  if (decoded && (roots == 0 || first != once)) abort();
  return 0;
}
