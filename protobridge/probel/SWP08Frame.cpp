/*
 * Builds outgoing SW-P-08 frames by appending length and checksum to a message, then doubling DLE
 * bytes between the delimiters.
 */
#include "protobridge/probel/SWP08Frame.h"

namespace swp08 {

uint8_t checksum(const uint8_t* bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  // Makes the covered bytes plus CHK sum to 0 modulo 256: 02 01 with BTC 02 sums to 5, giving FB.
  return static_cast<uint8_t>(-sum);
}

}  // namespace swp08

std::vector<uint8_t> wrapFrame(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> body(message);
  body.push_back(static_cast<uint8_t>(message.size()));
  body.push_back(swp08::checksum(body.data(), body.size()));

  std::vector<uint8_t> frame;
  // Worst case: every body byte doubled, plus four delimiter bytes.
  frame.reserve(body.size() * 2 + 4);
  frame.push_back(swp08::DLE);
  frame.push_back(swp08::STX);
  for (uint8_t b : body) {
    frame.push_back(b);
    if (b == swp08::DLE) frame.push_back(swp08::DLE);
  }
  frame.push_back(swp08::DLE);
  frame.push_back(swp08::ETX);
  return frame;
}
