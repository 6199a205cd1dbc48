/*
 * Builds, parses and prints QZ frames. To send, a setter fills the fields and the code,
 * payloadBytes lays them out, and encode cuts that to payloadLength and adds header and CRC. To
 * receive, decodeQZPacket checks the frame's length against readLength before readFields takes the
 * fields out. The layouts are switches on the function code, held separately for writing and
 * reading, so a change to one code's layout touches several methods.
 */
#include "heritaged/protocol/QZPacket.h"

#include <algorithm>
#include <cstdio>

#include "heritaged/protocol/HBusCrc.h"

namespace qz {

std::string functionName(int code) {
  // The index is the function code; each nullptr holds the place of a code without a name so that
  // later names stay aligned.
  static const char* const kNames[] = {
      "STATUS_REQ",         "STATUS_RSP",          "MULTI_STATUS_REQ",           "MULTI_STATUS_RSP",
      "SWITCH_REQ",         "SWITCH_RSP",          "PROTECT_REQ",                "PROTECT_RSP",
      "PROTECT_STATUS_REQ", "PROTECT_STATUS_RSP",  "MC_DEASN_REQ",               "MC_DEASN_RSP",
      "DEVICE_LINK_MSG",    nullptr,               nullptr,                      nullptr,
      "VIRTUAL_STATUS_REQ", "VIRTUAL_STATUS_RSP",  "VIRTUAL_MULTI_STATUS_REQ",   "VIRTUAL_MULTI_STATUS_RSP",
      "VIRTUAL_SWITCH_REQ", "VIRTUAL_SWITCH_RSP",  "VIRTUAL_PROTECT_REQ",        "VIRTUAL_PROTECT_RSP",
      "VIRTUAL_PROTECT_STATUS_REQ", "VIRTUAL_PROTECT_STATUS_RSP", "VIRTUAL_MC_DEASN_REQ", "VIRTUAL_MC_DEASN_RSP",
      nullptr,              nullptr,               "VIRTUAL_SALVO_REQ",          "VIRTUAL_SALVO_RSP",
      "VIRTUAL_SALVO_STATUS_REQ", "VIRTUAL_SALVO_STATUS_RSP"};
  // Has to come before the table lookup, where the null entries of 28 and 29 would turn them into
  // "INVALID_FUNCTION".
  if (code == 28 || code == 29) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
  }
  if (code < 0 || code > 33 || kNames[code] == nullptr) return "INVALID_FUNCTION";
  return kNames[code];
}

}  // namespace qz

namespace {

// Keeps only the low 16 bits: 0x0123 is stored as 01 23, and -1 as FF FF, which get16 reads back
// as 65535. The caller must have sized the payload to hold `at` + 1.
void put16(std::vector<uint8_t>& payload, size_t at, int value) {
  payload[at] = static_cast<uint8_t>(value >> 8);
  payload[at + 1] = static_cast<uint8_t>(value);
}

void put32(std::vector<uint8_t>& payload, size_t at, uint32_t value) {
  // The shifts run 24, 16, 8, 0, so a value of 1 is stored as 00 00 00 01.
  for (int i = 0; i < 4; ++i) payload[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

int get16(const uint8_t* payload, size_t at) { return payload[at] << 8 | payload[at + 1]; }

uint32_t get32(const uint8_t* payload, size_t at) {
  // The casts come before the shifts because a uint8_t is promoted to signed int, and a top byte
  // of 0x80 or more would then be shifted into the sign bit.
  return static_cast<uint32_t>(payload[at]) << 24 | static_cast<uint32_t>(payload[at + 1]) << 16 |
         static_cast<uint32_t>(payload[at + 2]) << 8 | payload[at + 3];
}

}  // namespace

// ---- QZPacket ----------------------------------------------------------------

QZPacket::QZPacket(const uint8_t* frame, size_t size) {
  // Too short a frame leaves the defaults: destination 0, source 254, function 0 and no payload.
  if (size < qz::kFrameOverhead) return;
  destination_ = frame[3];
  source_ = frame[4];
  function_ = frame[5];
  // The smaller of the claimed and the available length wins: a 12-byte frame claiming 200 payload
  // bytes yields 12 - 9 = 3.
  const size_t length = std::min<size_t>(frame[6], size - qz::kFrameOverhead);
  payload_.assign(frame + 7, frame + 7 + length);
}

std::vector<uint8_t> QZPacket::encode() const {
  // The length has a single byte on the wire, hence the cap. payloadLength and payloadBytes are
  // virtual, so this one method serves plain and switch packets.
  const size_t length = std::min<size_t>(payloadLength(), 255);
  std::vector<uint8_t> out{'Q', 'Z', '2', destination_, source_, static_cast<uint8_t>(function()),
                           static_cast<uint8_t>(length)};
  if (length > 0) {
    std::vector<uint8_t> payload = payloadBytes();
    // A switch packet returns its full 11-byte scratch area; this cuts it to the code's own
    // length, for example 6 for STATUS_REQ.
    payload.resize(length, 0);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  HBusCrc crc;
  crc.updateBlock(out.data(), out.size());
  out.push_back(crc.crcHi());
  out.push_back(crc.crcLo());
  return out;
}

// Leaves the brace open; each toText adds its own contents and closes it.
std::string QZPacket::head() const {
  char text[96];
  std::snprintf(text, sizeof text, "d:%d s:%d f:%s l:%d {", destination_, source_, qz::functionName(function_).c_str(),
                static_cast<int>(payloadLength()));
  return text;
}

std::string QZPacket::toText() const {
  std::string text = head();
  for (size_t i = 0; i < payload_.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i + 1 < payload_.size() ? "%02x," : "%02x", payload_[i]);
    text += byte;
  }
  return text + "}";
}

// ---- QZSwitchPacket ----------------------------------------------------------

void QZSwitchPacket::setSwitchRequest(bool isVirtual, int in, int out, uint32_t lvl, uint8_t flg) {
  // The setters touch only the fields they are given, so on a reused packet the others, here contr
  // and prot, keep their earlier values. The parameters hide the members of the same name, which
  // is why `this->` is needed.
  function_ = isVirtual ? qz::VIRTUAL_SWITCH_REQ : qz::SWITCH_REQ;
  this->in = in;
  this->out = out;
  this->lvl = lvl;
  this->flg = flg;
}

void QZSwitchPacket::setSwitchResponse(bool isVirtual, int in, int out, uint32_t lvl, uint8_t flg, uint8_t contr,
                                       uint8_t prot) {
  function_ = isVirtual ? qz::VIRTUAL_SWITCH_RSP : qz::SWITCH_RSP;
  this->in = in;
  this->out = out;
  this->lvl = lvl;
  this->flg = flg;
  this->contr = contr;
  this->prot = prot;
}

void QZSwitchPacket::setProtectResponse(bool isVirtual, int out, uint32_t lvl, uint8_t contr) {
  function_ = isVirtual ? qz::VIRTUAL_PROTECT_RSP : qz::PROTECT_RSP;
  this->out = out;
  this->lvl = lvl;
  this->contr = contr;
}

// Takes `out` before `in`, the reverse of the switch setters. Both are int, so a swapped call
// still compiles. `flg` reaches the wire only in the virtual form, as STATUS_RSP has no byte for
// it.
void QZSwitchPacket::setStatusResponse(bool isVirtual, int out, int in, uint32_t lvl, uint8_t flg, uint8_t prot) {
  function_ = isVirtual ? qz::VIRTUAL_STATUS_RSP : qz::STATUS_RSP;
  this->out = out;
  this->in = in;
  this->lvl = lvl;
  this->flg = flg;
  this->prot = prot;
}

// Each length is the sum of what payloadBytes writes for that code: for 5 it is contr 1 + out 2 +
// in 2 + lvl 4 + flg 1 + prot 1 = 11. A code without a write layout gives 0, and encode then sends
// a bare 9-byte frame.
size_t QZSwitchPacket::payloadLength() const {
  switch (function_) {
    case 0: return 6;
    case 1: return 9;
    case 4: return 9;
    case 5: return 11;
    case 7: return 7;
    case 16: return 6;
    case 17: return 10;
    case 20: return 9;
    case 21: return 11;
    case 23: return 7;
    case 30: return 2;
    case 31: return 5;
    case 32: return 2;
    case 33: return 5;
    default: return 0;
  }
}

// Not needed before encode, which calls payloadBytes itself. It stores a snapshot for payload(),
// all 11 bytes whatever the code, which later field changes do not update.
void QZSwitchPacket::buildPayload() { payload_ = payloadBytes(); }

std::vector<uint8_t> QZSwitchPacket::payloadBytes() const {
  // Eleven bytes fit the longest layouts, codes 5 and 21, so the fixed offsets below stay inside.
  std::vector<uint8_t> payload(11, 0);
  switch (function_) {
    case 0:
    case 16:
      put16(payload, 0, out);
      put32(payload, 2, lvl);
      break;
    case 1:
    case 17:
      put16(payload, 0, out);
      put16(payload, 2, in);
      put32(payload, 4, lvl);
      payload[8] = prot;
      // The virtual response is one byte longer than code 1, matching 10 against 9 in
      // payloadLength.
      if (function_ == 17) payload[9] = flg;
      break;
    case 4:
    case 20:
      put16(payload, 0, out);
      put16(payload, 2, in);
      put32(payload, 4, lvl);
      payload[8] = flg;
      break;
    case 5:
    case 21:
      // The leading contr byte moves `out` to offset 1 and `in` to 3, one further than in the
      // request layout.
      payload[0] = contr;
      put16(payload, 1, out);
      put16(payload, 3, in);
      put32(payload, 5, lvl);
      payload[9] = flg;
      payload[10] = prot;
      break;
    case 7:
    case 23:
      payload[0] = contr;
      put16(payload, 1, out);
      put32(payload, 3, lvl);
      break;
    case 30:
    case 32:
      put16(payload, 0, salvo);
      break;
    case 31:
      payload[0] = contr;
      put16(payload, 1, salvo);
      payload[3] = flg;
      payload[4] = prot;
      break;
    case 33:
      put16(payload, 0, salvo);
      // For this code `in` carries the salvo status, of which only the low two bits are sent: 6
      // goes out as 2.
      payload[2] = static_cast<uint8_t>(in & 3);
      payload[3] = flg;
      payload[4] = prot;
      break;
    default:
      break;
  }
  return payload;
}

// The codes with a nonzero length are the ones decodeQZPacket turns into switch packets, and each
// length reaches the last byte readFields touches: code 22 reads payload[6], so it needs 7. A new
// readable code has to be added in all three places.
size_t QZSwitchPacket::readLength(int code) {
  switch (code) {
    case 0: case 16: case 6: return 6;
    case 1: case 4: case 20: return 9;
    case 5: return 11;
    case 7: case 9: case 22: return 7;
    case 30: case 32: return 2;
    default: return 0;
  }
}

// Fields that a code's layout lacks are left alone, so a fresh packet read as code 0 still has
// `in` 0 and `prot` 255.
void QZSwitchPacket::readFields(const uint8_t* payload) {
  switch (function_) {
    case 0:
    case 16:
    case 6:
      out = get16(payload, 0);
      lvl = get32(payload, 2);
      break;
    case 1:
      out = get16(payload, 0);
      in = get16(payload, 2);
      lvl = get32(payload, 4);
      prot = payload[8];
      break;
    case 4:
    case 20:
      out = get16(payload, 0);
      in = get16(payload, 2);
      lvl = get32(payload, 4);
      flg = payload[8];
      break;
    case 5:
      contr = payload[0];
      out = get16(payload, 1);
      in = get16(payload, 3);
      lvl = get32(payload, 5);
      flg = payload[9];
      prot = payload[10];
      break;
    case 7:
    case 9:
      contr = payload[0];
      out = get16(payload, 1);
      lvl = get32(payload, 3);
      break;
    case 22:
      out = get16(payload, 0);
      lvl = get32(payload, 2);
      // Code 22 has this extra byte after the level mask, so it cannot share the case of code 6.
      flg = payload[6];
      break;
    case 30:
    case 32:
      salvo = get16(payload, 0);
      break;
    default:
      break;
  }
}

std::string QZSwitchPacket::toText() const {
  char text[160];
  switch (function_) {
    case 1:
    case 17:
      // The 04 is a minimum width: level mask 1 prints as 0001, while 0x10000 prints all five
      // digits.
      std::snprintf(text, sizeof text, "in:%d out:%d, lvl:%04x, flg:%x, prot:%d", in, out, lvl, flg, prot);
      break;
    case 5:
    case 21:
      std::snprintf(text, sizeof text, "in:%d out:%d, lvl:%04x, flg:%x, prot:%d, contr:%d", in, out, lvl, flg, prot,
                    contr);
      break;
    case 6:
    case 22:
      std::snprintf(text, sizeof text, "out:%d, lvl:%04x, flg:%x", out, lvl, flg);
      break;
    case 7:
    case 9:
    case 23:
    case 25:
      std::snprintf(text, sizeof text, "out:%d, lvl:%04x, contr:%d", out, lvl, contr);
      break;
    case 30:
    case 32:
      std::snprintf(text, sizeof text, "salvo:%d", salvo);
      break;
    case 31:
      std::snprintf(text, sizeof text, "salvo:%d, flg:%x, contr:%d", salvo, flg, contr);
      break;
    case 33:
      std::snprintf(text, sizeof text, "salvo:%d, flg:%x, status:%d", salvo, flg, in);
      break;
    default:
      std::snprintf(text, sizeof text, "in:%d out:%d, lvl:%04x, flg:%x", in, out, lvl, flg);
      break;
  }
  return head() + text + "}";
}

// ---- QZProtocol ----------------------------------------------------------------

std::unique_ptr<QZPacket> QZProtocol::decodeQZPacket(const uint8_t* frame, size_t size) {
  // The first test must stay first: it guarantees that frame[6] exists before the second reads it.
  // A length byte of 6 then requires at least 15 bytes.
  if (size < qz::kFrameOverhead || size < qz::kFrameOverhead + frame[6]) return nullptr;
  const uint8_t code = frame[5];
  const size_t length = frame[6];
  switch (code) {
    case 0: case 1: case 4: case 5: case 6: case 7: case 9: case 16: case 20: case 22: case 30: case 32: {
      // A frame shorter than its code's layout would be read from its CRC
      // bytes and beyond.
      if (length < QZSwitchPacket::readLength(code)) return nullptr;
      // A payload longer than the layout is accepted, and its extra bytes are ignored.
      auto packet = std::make_unique<QZSwitchPacket>();
      packet->setDestination(frame[3]);
      packet->setSource(frame[4]);
      // Must precede readFields, which chooses the layout by function_.
      packet->setFunction(code);
      packet->readFields(frame + 7);
      return packet;
    }
    case qz::PROTECT_STATUS_REQ: {
      // Passing the bare overhead instead of `size` makes the constructor's bound 9 - 9 = 0, so
      // payload bytes in the frame are not taken over.
      auto packet = std::make_unique<QZPacket>(frame, qz::kFrameOverhead);
      return packet;
    }
    case qz::DEVICE_LINK_MSG:
      return std::make_unique<QZPacket>(frame, size);
    default:
      // Codes that this side only writes, such as 17 and 21, also end here.
      return nullptr;
  }
}
