/*
 * Converts messages between their in-memory form and the datagram bytes, and builds the socket
 * address they travel to. Multi-byte numbers pass through small byte-wise helpers, so the layout
 * depends neither on the host's byte order nor on struct padding. Outgoing data goes from
 * serialize to encode and then word by word; incoming data goes through parse, which checks the
 * length before decode reads the fixed offsets. Encode and decode hold the same offsets
 * separately, so a layout change must be made in both.
 */
#include "common/qsli/QSLIMessage.h"

#include <sys/un.h>

#include <cstring>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace qsliq {
namespace {

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int.
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <size_t N>
void setPadded(std::array<char, N>& field, std::string_view text) {
  // Clearing first keeps the tail of a longer earlier value from surviving behind a shorter one.
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(N, text.size()));
}

template <size_t N>
std::string untilNul(const std::array<char, N>& field) {
  // With no NUL in a full field, find returns the end and the whole width is taken, so nothing
  // past the array is read.
  const auto end = std::find(field.begin(), field.end(), '\0');
  return std::string(field.begin(), end);
}

}  // namespace

const char* commandName(uint32_t cmd) {
  switch (cmd) {
    case QLSI_DEVICE_INIT: return "QLSI_DEVICE_INIT";
    case QLSI_LINK_DEINIT: return "QLSI_LINK_DEINIT";
    case QLSI_LINK_INITIALIZE: return "QLSI_LINK_INITIALIZE";
    case QLSI_DEVICE_LOGDUMP: return "QLSI_DEVICE_LOGDUMP";
    case QLSI_DEVICE_RESET: return "QLSI_DEVICE_RESET";
    case QLSI_LINK_XFER: return "QLSI_LINK_XFER";
    case FRAME_GET_INFO: return "FRAME_GET_INFO";
    case REGISTER_CAPTION_CHANNELS: return "REGISTER_CAPTION_CHANNELS";
    case UPDATE_FCL_XPTS: return "UPDATE_FCL_XPTS";
    case QLSI_LINK_XFER_LIST: return "QLSI_LINK_XFER_LIST";
    default: return "Uknown Command";
  }
}

const char* errorCodeName(uint32_t ec) {
  switch (ec) {
    case OK: return "OK";
    case UNKNOWN_COMMAND: return "UNKNOWN_COMMAND";
    case QSLI_ERROR: return "QSLI_ERROR";
    default: return "Unknown Error";
  }
}

void MsgHeader::setOrigin(std::string_view text) { setPadded(origin, text); }
void MsgHeader::setRspEp(std::string_view path) { setPadded(rsp_ep, path); }
std::string MsgHeader::originText() const { return untilNul(origin); }
std::string MsgHeader::rspEpText() const { return untilNul(rsp_ep); }

void MsgHeader::encode(uint8_t* out) const {
  // Bytes 67, 70 and 71 belong to no field; this is what makes them zero.
  std::memset(out, 0, kHeaderBytes);
  std::memcpy(out + 0, magic.data(), magic.size());
  putU32(out + 4, ver);
  std::memcpy(out + 8, origin.data(), origin.size());
  std::memcpy(out + 24, rsp_ep.data(), rsp_ep.size());
  putU32(out + 56, cmd);
  putU32(out + 60, msgid);
  out[64] = static_cast<uint8_t>(type);
  out[65] = lane;
  out[66] = device;
  putU16(out + 68, block);
  putU32(out + 72, addr);
  putU32(out + 76, ec);
}

MsgHeader MsgHeader::decode(const uint8_t* in) {
  MsgHeader h;
  std::memcpy(h.magic.data(), in + 0, h.magic.size());
  h.ver = getU32(in + 4);
  std::memcpy(h.origin.data(), in + 8, h.origin.size());
  std::memcpy(h.rsp_ep.data(), in + 24, h.rsp_ep.size());
  h.cmd = getU32(in + 56);
  h.msgid = getU32(in + 60);
  h.type = static_cast<int8_t>(in[64]);
  h.lane = in[65];
  h.device = in[66];
  h.block = getU16(in + 68);
  h.addr = getU32(in + 72);
  h.ec = getU32(in + 76);
  return h;
}

std::vector<uint8_t> MsgHeader::serialize(const uint32_t* data, uint32_t size) const {
  // Widened before multiplying so that a large count does not wrap in 32 bits; three words give 84
  // + 12 = 96 bytes.
  std::vector<uint8_t> out(kPrefixBytes + size_t(size) * 4);
  encode(out.data());
  putU32(out.data() + kHeaderBytes, size);
  for (uint32_t i = 0; i < size; ++i) putU32(out.data() + kPrefixBytes + size_t(i) * 4, data[i]);
  return out;
}

std::string MsgHeader::toString() const {
  // The magic is printed as a little-endian number, so the default "qsli" shows as 1768715121.
  uint8_t raw[4];
  std::memcpy(raw, magic.data(), 4);
  return fmt::format(
      "magic:{} ver:{} origin:{} rsp_ep:{} cmd:{} msgid:{} type:{} lane:{} device:{} block:{} addr:{}, ec:{}",
      getU32(raw), ver, originText(), rspEpText(), commandName(cmd), msgid, int(type), unsigned(lane),
      unsigned(device), block, addr, errorCodeName(ec));
}

Message Message::parse(const uint8_t* buf, size_t len) {
  if (len < kPrefixBytes) throw QSLIQMsgError("Bad Header");
  Message m;
  m.header = MsgHeader::decode(buf);
  m.size = getU32(buf + kHeaderBytes);
  // Dividing the bytes present avoids overflow from multiplying a received count, and the check
  // above keeps the subtraction from wrapping. With 92 bytes, (92 - 84) / 4 allows two words, so a
  // size of 3 raises; surplus bytes are ignored.
  if (m.size > (len - kPrefixBytes) / 4) throw QSLIQMsgError("Short Message");
  m.data.resize(m.size);
  for (uint32_t i = 0; i < m.size; ++i) m.data[i] = getU32(buf + kPrefixBytes + size_t(i) * 4);
  return m;
}

std::string Message::toString() const {
  std::string out = fmt::format("header:{{{}}} size:{} data:", header.toString(), size);
  for (uint32_t w : data) {
    out += std::to_string(w);
    out += ' ';
  }
  return out;
}

bool makeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating NUL.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace qsliq
