// Received datagrams of the link protocol, as a client or the daemon parses them.
#include <cstddef>
#include <cstdint>

#include "common/qsli/QSLIMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const qsliq::Message m = qsliq::Message::parse(data, size);
    (void)m.toString();
    (void)m.header.rspEpText();
    const auto again = m.serialize();
    if (again.size() != qsliq::kPrefixBytes + size_t(m.size) * 4) __builtin_trap();
  } catch (const qsliq::QSLIQMsgError&) {
  }
  return 0;
}
