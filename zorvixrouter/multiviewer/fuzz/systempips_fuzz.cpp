// The system PiP definitions file is written by hand on the controller.
// Whatever it holds, every line taken must be a whole "<name>=<id>" line no
// longer than the limit, and a PiP name is either refused or split into parts
// that fit their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorvixrouter/multiviewer/MvNames.h"
#include "zorvixrouter/multiviewer/SystemPipsFile.h"

using namespace zorvix::multiviewer;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const SystemPipLine& line : parseSystemPipLines(text)) {
    check(!line.port.empty() && line.port.size() < kMaxLine);
    check(line.port.find_first_of("=\r\n") == std::string::npos);
    check(text.find(line.port + "=") != std::string::npos);
    std::string slotName;
    int head = 0, pip = 0;
    if (splitPipName(line.port, slotName, head, pip)) {
      check(!slotName.empty() && slotName.size() <= kMaxSlotName && slotName.find('.') == std::string::npos);
      check(head >= 0 && pip >= 0);
      check(line.port.rfind(slotName + ".head", 0) == 0 && line.port.back() == ']');
    }
  }
  return 0;
}
