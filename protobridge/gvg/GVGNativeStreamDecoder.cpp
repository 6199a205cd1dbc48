/*
 * Collects the bytes after an SOH in stored_ and, at EOT, checks them and parses them into a
 * packet. The state carries over between decode calls, so a packet may span chunks; answers go out
 * through events_ while the loop runs, before the caller gets the packets.
 */
#include "protobridge/gvg/GVGNativeStreamDecoder.h"

#include <utility>

#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

GVGNativeStreamDecoder::GVGNativeStreamDecoder(Events& events, std::string name)
    : events_(events), name_(std::move(name)) {}

void GVGNativeStreamDecoder::reset() {
  inPacket_ = false;
  count_ = 0;
  sum_ = 0;
}

std::vector<GVGNativePacket> GVGNativeStreamDecoder::decode(const uint8_t* bytes, size_t length) {
  std::vector<GVGNativePacket> packets;
  if (timer_.expired()) reset();
  timer_.start();
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = bytes[i];
    // Tested before the byte is stored, so stored_ is never overrun. After the reset the same byte
    // is read as one between packets, so an SOH here opens the next packet.
    if (inPacket_ && count_ >= kMaxStored) {
      zorvix::zlog(LOG_WARNING, "%s decode error: too long\n", name_.c_str());
      events_.sendNak();
      reset();
    }
    if (!inPacket_) {
      if (b == gvg::SOH) {
        reset();
        inPacket_ = true;
      } else if (b == gvg::ACK) {
        events_.ackReceived();
        reset();
      }
      continue;
    }
    if (b == gvg::SOH) {
      events_.sendNak();
      count_ = 0;
      sum_ = 0;
    } else if (b == gvg::ACK) {
      zorvix::zlog(LOG_WARNING, "%s decode error: misplaced ACK\n", name_.c_str());
      reset();
    } else if (b == gvg::EOT && count_ <= 5) {
      zorvix::zlog(LOG_INFO, "%s EOT recvd, packet length error. num_recvd=%d {%s}\n", name_.c_str(),
                   static_cast<int>(count_), hexDump(stored_, count_).c_str());
    } else if (b == gvg::EOT) {
      const uint32_t checksum = gvg::hexToInt(reinterpret_cast<const char*>(stored_) + count_ - 2, 2);
      if (((checksum + sum_) & 0xFF) == 0) {
        events_.sendAck();
        packets.push_back(GVGNativePacket::parse(stored_, count_));
      } else {
        events_.sendNak();
        zorvix::zlog(LOG_WARNING, "%s decode error: bad checksum\n", name_.c_str());
      }
      reset();
    } else {
      stored_[count_++] = b;
      // The sum lags two bytes behind and so leaves out the two checksum digits. N0BK sums to 267,
      // which is 0x0B modulo 256, and the digits F5 bring it to 0.
      if (count_ >= 3) sum_ += stored_[count_ - 3];
    }
  }
  return packets;
}
