#pragma once
// 32-bit words most significant byte first, as NVISION frames and the legacy
// family's device values carry them.
#include <cstdint>
#include <string>

// The four bytes at `bytes` as one big-endian value; the caller has checked
// that four bytes are there.
uint32_t readUint32BE(const uint8_t* bytes);
// Appends the four bytes of `value`, most significant first.
void appendUint32BE(std::string& out, uint32_t value);
