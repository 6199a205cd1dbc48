// Bytes from a bus connection. Whatever arrives, the parser must not crash,
// must deliver the same messages however the stream is cut into chunks, and a
// delivered message must frame and read back to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/bus/TolkInternalStreamParser.h"

namespace {

using Collected = std::vector<TolkInternalMessage>;

void collectInto(TolkInternalStreamParser& parser, Collected& out) {
  parser.setMessageCallback([&out](std::vector<TolkInternalMessage> batch) {
    for (auto& m : batch) out.push_back(std::move(m));
  });
}

// The same message, apart from a relative send time, which is taken from the
// clock at each reading.
bool same(const TolkInternalMessage& x, const TolkInternalMessage& y) {
  const TolkInternalHeader& a = x.header;
  const TolkInternalHeader& b = y.header;
  return a.verb == b.verb && a.path == b.path && a.src == b.src && a.dst == b.dst && x.bodyText() == y.bodyText();
}

bool same(const Collected& x, const Collected& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!same(x[i], y[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool utc = setenv("TZ", "UTC", 1) == 0;  // once: glibc keeps every value set
  (void)utc;
  // The first byte picks the chunk size of the split feed.
  const size_t chunk = data[0] % 64 + 1;
  data += 1;
  size -= 1;

  TolkInternalStreamParser whole, split;
  Collected a, b;
  collectInto(whole, a);
  collectInto(split, b);
  whole.parse(data, size);
  for (size_t at = 0; at < size; at += chunk) split.parse(data + at, std::min(chunk, size - at));
  if (!same(a, b)) std::abort();

  std::string again;
  for (auto& m : a) {
    const std::string text = m.toString();
    // Every message the parser accepts can be written out again.
    if (text.empty()) std::abort();
    again += m.frame();
    m.getUniqueID();
    m.getSequence();
    m.parseBody();
    RSPMessage rsp(std::move(m));
    rsp.getStatusCode();
    try {
      rsp.parseStatus();
    } catch (const std::runtime_error&) {
    }
  }

  TolkInternalStreamParser reread;
  Collected c;
  collectInto(reread, c);
  reread.parse(again.data(), again.size());
  if (!same(b, c)) std::abort();
  return 0;
}
