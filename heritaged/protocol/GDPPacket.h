#pragma once
// A GDP frame: device data between named stations.
//
//   "GDP" | destination name (10) | source name (10) | function (1)
//   | sequence (2) | response sequence (2) | payload length L (2) | payload (L)
//   | CRC byte A | CRC byte B
//
// Numbers are big-endian, names are not terminated (ten 0xFF bytes address
// every station). L is at most 268, so a frame is at most 300 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "heritaged/protocol/HBus2Packet.h"

class GDPPacket : public HBus2Packet {
 public:
  static constexpr size_t kNameLength = 10;
  static constexpr size_t kHeaderLength = 30;
  static constexpr size_t kMaxPayload = 268;
  static constexpr size_t kMaxFrame = kHeaderLength + kMaxPayload + 2;

  // Destination "DDDDDDDDDD", source "SSSSSSSSSS", every number 0.
  GDPPacket();
  // Copies ten bytes of each name and `length` payload bytes (at most 268).
  GDPPacket(const uint8_t* destination, const uint8_t* source, int function, int sequence, int responseSequence,
            const uint8_t* payload, size_t length);
  // A packet from a whole frame that the stream handler has checked.
  static GDPPacket fromFrame(const uint8_t* frame, size_t size);

  std::vector<uint8_t> encode() const override;
  // "d:%.10s s:%.10s f:%02x l:%d seq:%d rsp_seq:%d"
  std::string toText() const override;
  int function() const override { return function_; }
  int isGDP() const override { return 1; }

  const uint8_t* destination() const { return destination_.data(); }
  const uint8_t* source() const { return source_.data(); }
  int sequence() const { return sequence_; }
  int responseSequence() const { return responseSequence_; }
  size_t length() const { return length_; }
  const uint8_t* payload() const { return payload_.data(); }

 private:
  std::array<uint8_t, kNameLength> destination_;
  std::array<uint8_t, kNameLength> source_;
  int function_ = 0;
  int sequence_ = 0;
  int responseSequence_ = 0;
  size_t length_ = 0;
  std::array<uint8_t, kMaxPayload> payload_{};
};
