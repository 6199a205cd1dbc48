// /tmp/eeprom texts of any content: the identity's fields stay within their
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/EepromFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built from pointer and length, so zero bytes inside the input reach both parsers.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const zorvix::EepromIdentity identity = zorvix::parseEeprom(text);
  if (identity.product.size() > zorvix::EepromIdentity::kMaxProduct) std::abort();
  if (identity.serial.size() > zorvix::EepromIdentity::kMaxSerial) std::abort();
  // Whatever the text, a key must be non-empty and hold no '='; a violation aborts the run.
  for (const auto& [key, value] : zorvix::parseShellAssignments(text)) {
    if (key.empty() || key.find('=') != std::string::npos) std::abort();
  }
  return 0;
}
