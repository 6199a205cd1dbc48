#pragma once
// Cuts a received GVG Native byte stream into packets. A packet runs from
// SOH to EOT; a packet in the making is forgotten when a chunk arrives after
// the inter-chunk time-out (1 s). What the link answers goes through the
// events: ACK for a packet whose checksum holds, NAK for a bad checksum, an
// over-long packet (more than 117 bytes between SOH and EOT) or an SOH
// inside a packet; an ACK between packets acknowledges what this end sent.
// An EOT after five or fewer bytes is logged and the packet goes on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoframework/Timer.h"
#include "protobridge/gvg/GVGNativePacket.h"

class GVGNativeStreamDecoder {
 public:
  static constexpr long kDefaultTimeoutMs = 1000;
  static constexpr size_t kMaxStored = 117;

  class Events {
   public:
    virtual ~Events() = default;
    virtual void sendAck() = 0;
    virtual void sendNak() = 0;
    virtual void ackReceived() = 0;
  };

  // `name` goes in front of the decoder's log lines.
  explicit GVGNativeStreamDecoder(Events& events, std::string name = "GVGNative");

  // Every packet the chunk completes, in order.
  std::vector<GVGNativePacket> decode(const uint8_t* bytes, size_t length);
  void reset();
  bool inPacket() const { return inPacket_; }

  void setName(std::string name) { name_ = std::move(name); }
  void setTimeout(long periodMs, Timer::Clock clock = nullptr) { timer_ = Timer(periodMs, std::move(clock)); }

 private:
  Events& events_;
  std::string name_;
  Timer timer_{kDefaultTimeoutMs};
  bool inPacket_ = false;
  size_t count_ = 0;
  unsigned sum_ = 0;
  uint8_t stored_[kMaxStored];
};
