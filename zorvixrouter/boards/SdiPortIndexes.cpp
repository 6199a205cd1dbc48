/*
 * Maps a parsed port to its position in the crosspoint, multiviewer and audio tables by plain
 * arithmetic. The crosspoint and audio functions first sort the port with kindOf, which also
 * rejects port numbers out of range, while fclInputIndex compares the type text itself because it
 * takes inputs only. No state is kept, and a port without a place yields -1.
 */
#include "zorvixrouter/boards/SdiPortIndexes.h"

#include <cstring>

namespace zorvix::boards {

namespace {

enum class Kind { kPort, kAuxA, kAuxB, kOther };

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The kind of a port by its type; kOther when its number is out of range.
Kind kindOf(const PortAddress& port) {
  // Both directions share a kind, so "in[3]" and "out[3]" get the same index; the AUX prefixes
  // below work the same way.
  if (std::strcmp(port.type, "in") == 0 || std::strcmp(port.type, "out") == 0) {
    return port.index >= 1 && port.index <= 16 ? Kind::kPort : Kind::kOther;
  }
  const bool auxA = startsWith(port.type, "AUXA-");
  const bool auxB = startsWith(port.type, "AUXB-");
  if (!auxA && !auxB) return Kind::kOther;
  if (port.index != 1) return Kind::kOther;
  return auxA ? Kind::kAuxA : Kind::kAuxB;
}

}  // namespace

int sdiXptIndex(const PortAddress& port, int slotCount, bool& valid) {
  valid = false;
  const int s = port.slot;
  if (s < 1 || s > slotCount) return -1;
  int index;
  switch (kindOf(port)) {
    case Kind::kPort:
      // With 4 slots, port 3 of slot 2 gives 16 + 2 = 18. The AUX block starts at 64, so slot 2
      // has AUXA at 66 and AUXB at 67.
      index = 16 * (s - 1) + (port.index - 1);
      break;
    case Kind::kAuxA:
      index = 16 * slotCount + 2 * (s - 1);
      break;
    case Kind::kAuxB:
      index = 16 * slotCount + 2 * (s - 1) + 1;
      break;
    default:
      return -1;
  }
  valid = true;
  return index;
}

int fclInputIndex(const PortAddress& port, int lane) {
  // Tested before the lane, so a disconnect yields 0 even without a valid lane.
  if (std::strcmp(port.type, "disconnect") == 0) return 0;
  if (lane < 1) return -1;
  if (std::strcmp(port.type, "in") == 0) {
    // Port numbers run backwards: on lane 1 "in[16]" is 1 and "in[1]" is 16, followed by AUXB at
    // 17 and AUXA at 18. Lane 2 starts at 19, so 0 stays free for "disconnect".
    return port.index >= 1 && port.index <= 16 ? 18 * lane - port.index - 1 : -1;
  }
  if (port.index != 1) return -1;
  // The AUX mux positions (17, 16) are the offsets within the lane's 18.
  if (std::strcmp(port.type, "AUXA-in") == 0) return 17 + 18 * lane - 17;
  if (std::strcmp(port.type, "AUXB-in") == 0) return 16 + 18 * lane - 17;
  return -1;
}

int fclHeadIndex(int lane, int head) {
  if (head < 0 || head > 2 || lane < 1) return -1;
  return 3 * lane - 3 + head;
}

int audioBase(const PortAddress& port) {
  switch (kindOf(port)) {
    case Kind::kPort:
      return 256 - 16 * port.index;
    case Kind::kAuxA:
      return 320;
    case Kind::kAuxB:
      return 256;
    default:
      return -1;
  }
}

int audioMeterIndex(int lane, const PortAddress& port, bool pair) {
  if (lane < 1) return -1;
  if (port.channel < 1 || port.channel > getPortChannelCount(port)) return -1;
  // A pair index counts from 0: channels 1 and 2 give 0, channels 3 and 4 give 1.
  const int c = pair ? (port.channel - 1) / 2 : port.channel;
  const int base = 192 * (lane - 1) + c;
  switch (kindOf(port)) {
    case Kind::kPort:
      return base + 128 - 8 * port.index;
    case Kind::kAuxA:
      return base + 160;
    case Kind::kAuxB:
      return base + 128;
    default:
      return -1;
  }
}

}  // namespace zorvix::boards
