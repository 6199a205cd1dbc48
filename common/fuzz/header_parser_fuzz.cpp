// Header lines from the bus and from saved message files. A line that reads
// must write back to a line that reads to the same verb, path and connIDs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bus/TolkInternalHeader.h"
#include "common/bus/TolkInternalMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool utc = setenv("TZ", "UTC", 1) == 0;  // once: glibc keeps every value set
  (void)utc;
  const char* line = reinterpret_cast<const char*>(data);

  TolkInternalHeader h;
  if (h.parse(line, size)) {
    h.splitPath();
    TolkInternalHeader::timeToString(h.sendTime);
    const std::string written = h.toString();
    if (!written.empty()) {
      if (written.size() > TolkInternalHeader::kMaxLineLength || written.back() != '\n') std::abort();
      TolkInternalHeader back;
      if (!back.parse(written.data(), written.size() - 1)) std::abort();
      if (back.verb != h.verb || back.path != h.path || back.src != h.src || back.dst != h.dst) std::abort();
    }
  }

  // The same bytes as a whole received message text.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) return 0;
  if (size) std::memcpy(text, data, size);
  text[size] = '\0';
  TolkInternalMessage message(text, size);
  message.toString();
  message.getUniqueID();
  message.getSequence();
  return 0;
}
