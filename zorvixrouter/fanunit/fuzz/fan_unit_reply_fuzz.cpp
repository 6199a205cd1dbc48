// A fan unit's answer is any chunk of up to 256 bytes, zero bytes and all:
// its judgement must read only those bytes and agree with the words in them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zorvixrouter/fanunit/ZorvicoolCtrlServer.h"

using zorvix::fanunit::FanUnitReply;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  // A copy of exactly the received size: reading past it is caught.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const FanUnitReply reply = zorvix::fanunit::judgeFanUnitReply(std::string_view(bytes.data(), bytes.size()));
  const bool accepted = bytes.find("ACK") != std::string::npos || bytes.find("Zorvicool") != std::string::npos;
  const bool refused = !accepted && bytes.find("NAK") != std::string::npos;
  const FanUnitReply expected =
      accepted ? FanUnitReply::kAccepted : refused ? FanUnitReply::kRefused : FanUnitReply::kUnexpected;
  if (reply != expected) std::abort();
  return 0;
}
