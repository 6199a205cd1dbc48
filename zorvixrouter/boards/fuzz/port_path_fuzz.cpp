// Port paths come from bus clients in every take. No path may read or write
// outside the record, and a path that parses completely must format back to
// a path that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorvixrouter/boards/PortAddress.h"

using namespace zorvix::boards;

namespace {

const SlotNameTable& slots() {
  static const SlotNameTable table = [] {
    SlotNameTable t;
    for (int n = 1; n <= 8; ++n) t.setSlot(n, "slot" + std::to_string(n));
    t.setSlot(9, "flex");
    return t;
  }();
  return table;
}

void checkTerminated(const PortAddress& addr) {
  if (!std::memchr(addr.text, 0, sizeof addr.text) || !std::memchr(addr.device, 0, sizeof addr.device) ||
      !std::memchr(addr.type, 0, sizeof addr.type) || !std::memchr(addr.signal, 0, sizeof addr.signal)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PortAddress addr;
  if (parsePortPath(slots(), text, addr) == 0) {
    checkTerminated(addr);
    PortAddress again;
    copyPortAddress(again, addr);
    // Only paths that name a known slot format back to themselves.
    if (slots().findSlotIndex(text.substr(0, text.find('.'))) >= 0 && formatPortPath(slots(), again)) {
      PortAddress reparsed;
      if (parsePortPath(slots(), again.text, reparsed) != 0 || reparsed.slot != addr.slot ||
          reparsed.index != addr.index || reparsed.channel != addr.channel ||
          std::strcmp(reparsed.type, addr.type) != 0 || std::strcmp(reparsed.signal, addr.signal) != 0) {
        std::abort();
      }
    }
  }
  checkTerminated(addr);
  parseDevicePortPath(slots(), text, addr);
  checkTerminated(addr);
  parseSignalChannel(text, addr);
  checkTerminated(addr);
  getPortChannelCount(addr);
  std::string out;
  makeLayoutPortPath(slots(), "0011223344ff", out, text, 1);
  if (out.size() >= PortAddress::kTextSize) std::abort();
  return 0;
}
