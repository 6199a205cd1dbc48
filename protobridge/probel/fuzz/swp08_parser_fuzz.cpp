// Bytes from any controller on the network into the SW-P-08 parser. Whatever
// arrives: every delivered message is a whole frame that fits the buffer and
// whose checksum holds, the other events carry no bytes, and after a pause
// longer than the inter-byte gap the next good frame is delivered as sent.
//
// The first input byte picks where pauses fall: before every n-th byte
// (n = value % 32; 0 for none).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

void checkMessage(const Bytes& f) {
  if (f.size() < 5 || f.size() > SWP08StreamParser::kBufferSize) std::abort();
  if (f[0] != swp08::DLE || f[1] != swp08::STX) std::abort();
  if (f[f.size() - 2] != swp08::DLE || f[f.size() - 1] != swp08::ETX) std::abort();
  uint8_t sum = 0;
  for (size_t i = 2; i < f.size() - 2; ++i) sum = static_cast<uint8_t>(sum + f[i]);
  if (sum != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const size_t pauseEvery = data[0] % 32;
  ++data;
  --size;

  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::vector<Bytes> messages;
  SWP08StreamParser parser(
      [&](SWP08StreamParser::EventType type, const Bytes& bytes) {
        if (type == SWP08StreamParser::kMessage) {
          checkMessage(bytes);
          messages.push_back(bytes);
        } else if (!bytes.empty() || type < SWP08StreamParser::kAck || type > SWP08StreamParser::kChecksumError) {
          std::abort();
        }
      },
      1000ms, [&] { return now; });

  for (size_t i = 0; i < size; ++i) {
    now += (pauseEvery != 0 && i % pauseEvery == 0) ? 1500ms : 1ms;
    parser.processByte(data[i]);
  }

  // A good frame of (some of) the same bytes after a pause.
  Bytes message(data, data + std::min<size_t>(size, 64));
  Bytes expected{swp08::DLE, swp08::STX};
  expected.insert(expected.end(), message.begin(), message.end());
  expected.push_back(static_cast<uint8_t>(message.size()));
  expected.push_back(swp08::checksum(expected.data() + 2, expected.size() - 2));
  expected.insert(expected.end(), {swp08::DLE, swp08::ETX});

  const size_t before = messages.size();
  now += 1500ms;
  for (uint8_t b : wrapFrame(message)) {
    now += 1ms;
    parser.processByte(b);
  }
  if (messages.size() != before + 1 || messages.back() != expected) std::abort();
  return 0;
}
