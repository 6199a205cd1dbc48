/*
 * Puts contents on the wire as escaped, checksummed frames and finds them again in a byte stream.
 * encodeFrame is the one way out: keep-alives and each piece cut by emberFrames pass through it.
 * FrameDecoder keeps its state between feed calls, so a frame may be split anywhere, even between
 * an escape and its byte, and what it yields is what parsePacket takes.
 */
#include "ember/S101.h"

#include "common/util/Crc16.h"

#include <algorithm>

namespace ember::s101 {

std::vector<uint8_t> encodeFrame(const std::vector<uint8_t>& contents) {
  uint16_t crc = zorvix::Crc16::compute(zorvix::Crc16::X25, contents.data(), contents.size());
  std::vector<uint8_t> out;
  // The 6 covers BOF, EOF and a CRC whose two bytes are both escaped; the eighth is an estimate,
  // as contents made of special bytes double in size.
  out.reserve(contents.size() + contents.size() / 8 + 6);
  out.push_back(kBof);
  auto put = [&](uint8_t b) {
    // Bytes from 0xF8 up are escaped, CRC bytes included: 0xFE goes out as 0xFD 0xDE, so a raw BOF
    // or EOF is always a frame edge.
    if (b >= kFirstSpecial) {
      out.push_back(kEscape);
      out.push_back(static_cast<uint8_t>(b ^ kEscapeXor));
    } else {
      out.push_back(b);
    }
  };
  for (uint8_t b : contents) put(b);
  put(static_cast<uint8_t>(crc & 0xFF));
  put(static_cast<uint8_t>(crc >> 8));
  out.push_back(kEof);
  return out;
}

std::vector<uint8_t> keepAliveRequest() {
  return encodeFrame({0x00, kMessageEmber, kCommandKeepAliveRequest, kVersion});
}

std::vector<uint8_t> keepAliveResponse() {
  return encodeFrame({0x00, kMessageEmber, kCommandKeepAliveResponse, kVersion});
}

std::vector<std::vector<uint8_t>> emberFrames(const std::vector<uint8_t>& ber, size_t maxPayload) {
  if (maxPayload == 0) maxPayload = 1;
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  // The body runs once even for an empty message, giving one frame flagged 0xE0. With 2500 bytes
  // and 1024 per payload the pieces are 1024, 1024 and 452, flagged 0x80, 0 and 0x40.
  do {
    size_t n = std::min(maxPayload, ber.size() - pos);
    uint8_t flags = 0;
    if (pos == 0) flags |= kFlagFirst;
    if (pos + n == ber.size()) flags |= kFlagLast;
    if (ber.empty()) flags |= kFlagEmpty;
    std::vector<uint8_t> c = {0x00, kMessageEmber, kCommandEmber, kVersion, flags, kDtdGlow,
                              0x02, kGlowMinor, kGlowMajor};
    c.insert(c.end(), ber.begin() + static_cast<ptrdiff_t>(pos), ber.begin() + static_cast<ptrdiff_t>(pos + n));
    frames.push_back(encodeFrame(c));
    pos += n;
  } while (pos < ber.size());
  return frames;
}

std::optional<Packet> parsePacket(const std::vector<uint8_t>& c) {
  if (c.size() < 4) return std::nullopt;
  Packet p;
  p.slot = c[0];
  p.messageType = c[1];
  p.command = c[2];
  p.version = c[3];
  if (p.messageType != kMessageEmber || p.command != kCommandEmber) return p;
  if (c.size() < 7) return std::nullopt;
  p.flags = c[4];
  p.dtd = c[5];
  size_t appCount = c[6];
  if (c.size() - 7 < appCount) return std::nullopt;
  p.appBytes.assign(c.begin() + 7, c.begin() + 7 + static_cast<ptrdiff_t>(appCount));
  p.payload.assign(c.begin() + 7 + static_cast<ptrdiff_t>(appCount), c.end());
  return p;
}

void FrameDecoder::drop() {
  ++dropped_;
  inFrame_ = false;
  escaped_ = false;
  buf_.clear();
}

void FrameDecoder::feed(const uint8_t* data, size_t size, const OnFrame& onFrame) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == kBof) {
      // A BOF inside a frame means its end was lost: start over here.
      if (inFrame_ && !buf_.empty()) ++dropped_;
      inFrame_ = true;
      escaped_ = false;
      buf_.clear();
      continue;
    }
    if (!inFrame_) continue;
    if (b == kEof) {
      // An escape with nothing after it, or no room for the CRC.
      if (escaped_ || buf_.size() < 2) {
        drop();
        continue;
      }
      zorvix::Crc16 crc(zorvix::Crc16::X25);
      crc.update(buf_.data(), buf_.size());
      // Running the CRC over the contents and their own CRC, low byte first, leaves this constant
      // when nothing changed.
      if (crc.residue() != 0xF0B8) {
        drop();
        continue;
      }
      buf_.resize(buf_.size() - 2);
      std::vector<uint8_t> frame;
      // Swapped out so that buf_ is already empty when the callback runs.
      frame.swap(buf_);
      inFrame_ = false;
      onFrame(frame);
      continue;
    }
    if (escaped_) {
      if (b >= kFirstSpecial) {
        drop();
        continue;
      }
      b ^= kEscapeXor;
      escaped_ = false;
    } else if (b == kEscape) {
      escaped_ = true;
      continue;
    } else if (b >= kFirstSpecial) {
      drop();
      continue;
    }
    // The limit is on contents; the 2 leaves room for the CRC, which is still in buf_ here.
    if (buf_.size() >= max_ + 2) {
      drop();
      continue;
    }
    buf_.push_back(b);
  }
}

}  // namespace ember::s101
