#pragma once
// Register words of a port's test-pattern generator.
#include <cstdint>
#include <string>

namespace zorvix::boards {

// The colour "#RRGGBB" as a 10-bit studio-range YCbCr word: Y in bits 20-29,
// Cr in bits 10-19, Cb in bits 0-9, with the BT.601 matrix for SD formats or
// the BT.709 matrix otherwise. Black, and any text that is not "#" and six
// hexadecimal digits, give 0.
uint32_t colourToYCbCrWord(const std::string& colour, bool standardDefinition);

// Whether a test-pattern format (or, for format 0, the port's current video
// signal) is a standard-definition one.
bool isStandardDefinition(int tpgVideoFormat, const std::string& videoSignal);

// The option and format word: the low 16 bits of the format, plus 0x510000
// for option 2, 0x130000 for option 3 and 0x110000 for every option but 0.
uint32_t tpgFormatWord(int tpgOption, int tpgVideoFormat);

}  // namespace zorvix::boards
