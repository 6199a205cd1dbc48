/*
 * Finds frames in a passthrough client's byte stream and builds the two GDP replies the server
 * sends. drain shows scan the front of the ring, hands over the result and only then consumes it,
 * so a payload pointer is good only during the handler. An unfinished frame stays in the ring for
 * the next call.
 */
#include "heritaged/passthrough/PassthroughFrames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/HBusCrc.h"

namespace passthroughframes {

namespace {

constexpr size_t kNameInPage = 16;

// Needs the four-letter word and two length bytes before it judges anything. Length bytes 0x01
// 0x90 give 400, so the frame is whole at 406 bytes; until then the result says how many are
// needed.
Found framed(const uint8_t* data, size_t n, const char* word, Kind kind) {
  if (n < 6) return {Kind::kIncomplete, 0, 6};
  if (std::memcmp(data, word, 4) != 0) return {Kind::kSkip, 1};
  const size_t length = static_cast<size_t>(data[4]) << 8 | data[5];
  // Consumes just the word, so the length and what follows are scanned again as fresh input.
  if (length > kMaxPayload) return {Kind::kSkip, 4};
  if (n < 6 + length) return {Kind::kIncomplete, 0, 6 + length};
  return {kind, 6 + length, 0, data + 6, length};
}

// A serial shorter than the name field is padded with zero bytes.
std::array<uint8_t, GDPPacket::kNameLength> serialName(const EepromIdentity& identity) {
  std::array<uint8_t, GDPPacket::kNameLength> name{};
  std::memcpy(name.data(), identity.serial.data(), std::min(identity.serial.size(), name.size()));
  return name;
}

// Both lengths take a single byte, so neither string may exceed 255 characters. Name "Group" with
// an empty value becomes 5, the five letters, 1, 0.
void appendString(std::vector<uint8_t>& page, const std::string& name, const std::string& value) {
  page.push_back(static_cast<uint8_t>(name.size()));
  page.insert(page.end(), name.begin(), name.end());
  page.push_back(1);
  page.push_back(static_cast<uint8_t>(value.size()));
  page.insert(page.end(), value.begin(), value.end());
}

}  // namespace

Found scan(const uint8_t* data, size_t n) {
  if (n == 0) return {};
  switch (data[0]) {
    case 'K':
      return framed(data, n, "KEE2", Kind::kKeep);
    case 'P':
      return framed(data, n, "PAS2", Kind::kPass);
    case 'H':
      // A lone H may be the first half of a heartbeat, so it waits for its second byte.
      if (n < 2) return {Kind::kIncomplete, 0, 2};
      return data[1] == 'I' ? Found{Kind::kHeartbeat, 2} : Found{Kind::kSkip, 1};
    default:
      return {Kind::kSkip, 1};
  }
}

void drain(ByteRing& ring, const std::function<void(const Found&)>& handle) {
  for (;;) {
    ByteRing::View view = ring.peek();
    if (view.length == 0) return;
    Found found = scan(view.data, view.length);
    if (found.kind == Kind::kIncomplete) {
      // A frame across the wrap: look at enough of it at once.
      if (found.needed <= view.length || ring.used() < found.needed) return;
      view = ring.peek(found.needed);
      found = scan(view.data, view.length);
      if (found.kind == Kind::kIncomplete) return;
    }
    handle(found);
    ring.consume(found.consumed);
  }
}

int checkKeepGDP(const uint8_t* payload, size_t n) {
  if (n < 32 || std::memcmp(payload, "GDP", 3) != 0) return -1;
  // The length sits at bytes 28 and 29, the payload starts at 30 and two CRC bytes follow it,
  // hence 32 bytes besides the payload. The bound is checked before the CRC reads that far.
  const size_t length = static_cast<size_t>(payload[28]) << 8 | payload[29];
  if (length > GDPPacket::kMaxPayload || 32 + length > n) return -1;
  HBusCrc crc;
  crc.updateBlock(payload, 30 + length);
  if (crc.crcHi() != payload[30 + length] || crc.crcLo() != payload[31 + length]) return -1;
  return static_cast<int>(length);
}

std::vector<uint8_t> onlineResponse(const uint8_t* requester, const EepromIdentity& identity,
                                    const std::string& frameName) {
  uint8_t payload[71] = {};
  payload[0] = static_cast<uint8_t>(identity.familyNumber >> 8);
  payload[1] = static_cast<uint8_t>(identity.familyNumber);
  std::memcpy(payload + 2, "Tolka   ", 8);
  payload[10] = static_cast<uint8_t>(identity.deviceNumber >> 8);
  payload[11] = static_cast<uint8_t>(identity.deviceNumber);
  std::memcpy(payload + 12, "Connect ", 8);
  // The name fills bytes 20 to 35 at most; a shorter one leaves zeros behind it.
  std::memcpy(payload + 20, frameName.data(), std::min(frameName.size(), kNameInPage));
  payload[65] = 252;  // local address
  const auto serial = serialName(identity);
  return GDPPacket(requester, serial.data(), gdpdatasupport::ONLINE_RSP, 0, 0, payload, sizeof payload).encode();
}

std::vector<uint8_t> dataResponse(const uint8_t* requester, const EepromIdentity& identity,
                                  const std::string& frameName) {
  std::vector<uint8_t> page;
  const std::string group = "Device Details";
  page.push_back(static_cast<uint8_t>(group.size()));
  page.insert(page.end(), group.begin(), group.end());
  page.insert(page.end(), {'B', 0xFF, 0x00});
  // Cuts the serial at its first zero byte; with none, find gives npos and the whole serial is
  // used.
  appendString(page, "Serial Num", identity.serial.substr(0, identity.serial.find('\0')));
  appendString(page, "Hardware Rev", std::to_string(identity.hardwareRevision));
  appendString(page, "Name", frameName.substr(0, kNameInPage));
  appendString(page, "Details", "");
  appendString(page, "Group", "");
  page.insert(page.end(), {0, 'C', 0xFF, 0x00});
  const auto serial = serialName(identity);
  return GDPPacket(requester, serial.data(), gdpdatasupport::GET_DATA_RSP, 0, 0, page.data(), page.size()).encode();
}

}  // namespace passthroughframes
