#pragma once
// The description's code-to-name tables: the format codes of the input
// detectors, the status codes of the boards' input signal status, the
// reference formats and the audio signal states, and the line structure of
// each named format. Built once, read-only afterwards.
#include <cstdint>
#include <string>

#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"

namespace zorvix::deviceinfo {

// Detector format code (bit 6 cleared by the caller) → name; "Indeterminate".
std::string getVideoFormatName(uint32_t code);
// Board signal status code → name; "Indeterminate".
std::string getSignalFormatName(uint32_t code);
// Reference format code → name; empty when unknown.
std::string getReferenceFormatName(uint32_t code);
// Audio signal state (0 PCM, 1 Dolby, 2 Dolby/PCM, 3 OK, 0xFFFF no signal)
// → name; empty when unknown.
std::string getAudioSignalName(uint32_t code);
// The line structure of a named format; an empty record (no name, 0 pixels,
// 0 lines, progressive) for a name without one.
VideoFormatInfo getFormatGeometry(const std::string& name);

}  // namespace zorvix::deviceinfo
