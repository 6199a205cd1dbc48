#pragma once
// What each kind of AUX card is: its kind (1 analogue audio, 2 MADI,
// 3 video), its direction (1 out, 2 in, 3 both) and the audio channels it
// carries, by card type name ("HDMI-TX", "MADI-CU", ...).
#include <string>

namespace zorvix::deviceinfo {

namespace AuxCardTypes {

// 0 for a type that is not in the table (empty and "None" included).
int kind(const std::string& type);
int direction(const std::string& type);
int audioChannels(const std::string& type);

// The type a card position is configured as in the saved description:
// "MADI" for the MADI cards, "SDI Video" for every other text.
std::string normalizeAuxType(const std::string& type);

}  // namespace AuxCardTypes

}  // namespace zorvix::deviceinfo
