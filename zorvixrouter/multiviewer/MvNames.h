#pragma once
// The texts that name multiviewer heads and PiPs:
//
//   head id        slot3.head2          (slot number, head number)
//   head name      <slot name>.head2    (the slot's name, as files and the database write it)
//   PiP name       <slot name>.head2-pip[5]
//
// Parsing is width-limited: a slot name longer than kMaxSlotName characters,
// a number that does not fit an int, or text left over is refused, never cut.
#include <string>
#include <string_view>

namespace zorvix::multiviewer {

constexpr std::size_t kMaxSlotName = 63;

// "slot%d.head%d" with the numbers.
std::string headId(int slot, int head);
// "<head id>-pip[%d]".
std::string pipName(const std::string& head, int layoutPip);

// "slot<N>.head<M>" exactly.
bool parseHeadId(std::string_view text, int& slot, int& head);
// "<slot name>.head<M>" exactly, the slot name without '.'.
bool splitHeadName(std::string_view text, std::string& slotName, int& head);
// "<slot name>.head<M>-pip[<P>]" exactly.
bool splitPipName(std::string_view text, std::string& slotName, int& head, int& pip);

// A decimal int with an optional sign, the whole text; false when it does not fit.
bool parseDecimalInt(std::string_view text, int& value);

}  // namespace zorvix::multiviewer

namespace zorvix::multiviewer {
// An int in decimal, 0x hexadecimal or 0 octal, the whole text (strtol base 0 rules).
bool parseAutoBaseInt(std::string_view text, int& value);
}  // namespace zorvix::multiviewer
