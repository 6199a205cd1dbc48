#pragma once
// Where the ports of an SDI I/O board sit in the frame's tables. Port n of
// type "in"/"out" is 1..16; the AUX card ports ("AUXA-in[1]") have n 1. Any
// other type or an n out of range gets -1, so no request reaches another
// port's or slot's entry.
#include "zorvixrouter/boards/PortAddress.h"

namespace zorvix::boards {

// Logical SDI crosspoint index: 16 per slot, then two AUX ports per slot
// after all slots. `valid` false and -1 when the port has none.
int sdiXptIndex(const PortAddress& port, int slotCount, bool& valid);
// Multiviewer (FCL) input of an input port on lane L: 18 per lane, "in[16]"
// first; "disconnect" 0.
int fclInputIndex(const PortAddress& port, int lane);
// FCL index of multiviewer head 0-2 of lane L.
int fclHeadIndex(int lane, int head);
// First audio index of the port within its lane's 384: port n at 256 - 16n,
// AUXB at 256, AUXA at 320.
int audioBase(const PortAddress& port);
// The frame's audio meter index of a port channel on lane L: 192 per lane,
// ports 16 to 1 at 8 each from 0, AUXB at 128, AUXA at 160; with `pair` the
// channel pair's meter.
int audioMeterIndex(int lane, const PortAddress& port, bool pair);

}  // namespace zorvix::boards
