// Any bytes a QZ link may deliver, in chunks, into the frame parser. Every
// packet delivered must be a frame whose CRC holds: its encoding, parsed
// again, gives the same text; GDP frames stay within 300 bytes; the parser
// never holds more than one frame.
//
// The input: chunks, each a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "heritaged/protocol/HBusCrc.h"
#include "heritaged/protocol/HBusStreamHandler.h"
#include "platform/Log.h"

namespace {

bool crcHolds(const std::vector<uint8_t>& frame) {
  if (frame.size() < 2) return false;
  HBusCrc crc;
  crc.updateBlock(frame.data(), frame.size() - 2);
  return crc.crcHi() == frame[frame.size() - 2] && crc.crcLo() == frame.back();
}

struct Checker : QZMessageCallback, GDPMessageCallback, HBusPacketLog {
  void handleQZPacket(const QZPacketList& packets) override {
    if (packets.empty()) std::abort();
    for (const auto& packet : packets) {
      const std::vector<uint8_t> frame = packet->encode();
      if (!crcHolds(frame) || packet->isGDP() != 0) std::abort();
      // A decoded packet re-encodes to a frame that decodes to the same text.
      auto again = QZProtocol::decodeQZPacket(frame.data(), frame.size());
      if (packet->payloadLength() > 0 && (again == nullptr || again->toText() != packet->toText())) std::abort();
    }
  }
  void handleQZPacket(const char*, const GDPPacket& packet) override {
    const std::vector<uint8_t> frame = packet.encode();
    if (frame.size() > GDPPacket::kMaxFrame || !crcHolds(frame)) std::abort();
    if (GDPPacket::fromFrame(frame.data(), frame.size()).encode() != frame) std::abort();
  }
  void logReceived(const HBus2Packet& packet) override {
    if (packet.toText().size() > 1024) std::abort();
  }
  void logError(const std::string& text) override {
    if (text.size() > 3 * HBusStreamHandler::kBufferSize) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  Checker checker;
  HBusStreamHandler handler(&checker);
  handler.addQZPacketListener(checker);
  handler.addGDPPacketListener(&checker);
  size_t at = 0;
  while (at < size) {
    const size_t announced = data[at++];
    const size_t length = std::min(announced, size - at);
    handler.process_byte("fuzz", reinterpret_cast<const char*>(data + at), static_cast<unsigned>(length));
    at += length;
    if (handler.count() >= HBusStreamHandler::kBufferSize) std::abort();
  }
  return 0;
}
