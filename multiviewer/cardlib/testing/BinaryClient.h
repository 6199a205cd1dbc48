#pragma once
// A test's control-software client of the card protocol's binary mode:
// sends framed messages and reads whole ones back with a deadline.
#include <chrono>
#include <string>
#include <vector>

#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/testing/LoopbackStream.h"

namespace zorvix::cardtest {

// A request from the control software (address 2) to `destination`.
inline qlp_msg request(unsigned destination, unsigned type, const std::vector<unsigned char>& payload) {
  qlp_msg m;
  m.source = kQlpControllerAddress;
  m.destination = static_cast<unsigned char>(destination);
  m.type = static_cast<unsigned char>(type);
  m.length = payload.size();
  for (size_t i = 0; i < payload.size() && i < kQlpMaxPayload; ++i) m.payload[i] = payload[i];
  return m;
}

inline std::vector<unsigned char> payloadOf(const qlp_msg& m) {
  return std::vector<unsigned char>(m.payload, m.payload + m.length);
}

class BinaryClient : public LoopbackStream {
 public:
  using LoopbackStream::LoopbackStream;

  bool send(const qlp_msg& m) { return sendRaw(qlp_wire(&m)); }

  // The next whole message; false when none came within the deadline.
  bool read(qlp_msg* out, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return fillUntil([&] { return qlp_take_tcp(pending_, out) == 1; }, std::chrono::steady_clock::now() + deadline);
  }

  // Reads until a message of `type` comes; false when it never does.
  bool readType(unsigned type, qlp_msg* out, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read(out, left)) return false;
      if (out->type == type) return true;
    }
  }
};

}  // namespace zorvix::cardtest
