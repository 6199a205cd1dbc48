#pragma once
// SW-P-08 wire framing: control bytes and the builder of outgoing frames.
//
// A frame is DLE STX, the body, DLE ETX. The body is the message (command
// byte, then its data), BTC (the message length, low 8 bits) and CHK (the
// two's complement of the 8-bit sum of message and BTC); every 0x10 of the
// body, BTC and CHK included, goes out doubled.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace swp08 {

constexpr uint8_t DLE = 0x10;
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;

// CHK for a message and its BTC.
uint8_t checksum(const uint8_t* bytes, size_t length);

}  // namespace swp08

// The complete stuffed frame of one message. DLE ACK and DLE NAK are not
// frames and are not built here.
std::vector<uint8_t> wrapFrame(const std::vector<uint8_t>& message);
