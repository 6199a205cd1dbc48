#pragma once
// QZ router-control packets. A QZ frame is
//
//   "QZ2" | destination | source | function | payload length L | payload (L)
//   | CRC byte A | CRC byte B
//
// A plain `QZPacket` carries its payload as bytes; a `QZSwitchPacket` holds
// the fields of the codes with a layout (switch, status, protect, salvo) and
// writes and reads them at their fixed offsets, numbers most significant
// byte first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "heritaged/protocol/HBus2Packet.h"

namespace qz {

enum Function : uint8_t {
  STATUS_REQ = 0,
  STATUS_RSP = 1,
  MULTI_STATUS_REQ = 2,
  MULTI_STATUS_RSP = 3,
  SWITCH_REQ = 4,
  SWITCH_RSP = 5,
  PROTECT_REQ = 6,
  PROTECT_RSP = 7,
  PROTECT_STATUS_REQ = 8,
  PROTECT_STATUS_RSP = 9,
  MC_DEASN_REQ = 10,
  MC_DEASN_RSP = 11,
  DEVICE_LINK_MSG = 12,
  VIRTUAL_STATUS_REQ = 16,
  VIRTUAL_STATUS_RSP = 17,
  VIRTUAL_MULTI_STATUS_REQ = 18,
  VIRTUAL_MULTI_STATUS_RSP = 19,
  VIRTUAL_SWITCH_REQ = 20,
  VIRTUAL_SWITCH_RSP = 21,
  VIRTUAL_PROTECT_REQ = 22,
  VIRTUAL_PROTECT_RSP = 23,
  VIRTUAL_PROTECT_STATUS_REQ = 24,
  VIRTUAL_PROTECT_STATUS_RSP = 25,
  VIRTUAL_MC_DEASN_REQ = 26,
  VIRTUAL_MC_DEASN_RSP = 27,
  VIRTUAL_SALVO_REQ = 30,
  VIRTUAL_SALVO_RSP = 31,
  VIRTUAL_SALVO_STATUS_REQ = 32,
  VIRTUAL_SALVO_STATUS_RSP = 33,
};

// The name the packet log shows: "0x1C" and "0x1D" for 28 and 29,
// "INVALID_FUNCTION" for 13-15 and above 33.
std::string functionName(int code);

constexpr size_t kFrameOverhead = 9;  // magic, addresses, function, length, CRC

}  // namespace qz

class QZPacket : public HBus2Packet {
 public:
  QZPacket() = default;
  // A plain packet from a whole, checked frame: addresses, function and the
  // L payload bytes.
  QZPacket(const uint8_t* frame, size_t size);

  std::vector<uint8_t> encode() const override;
  // "d:%d s:%d f:%s l:%d {" then the payload bytes "%02x," and "}".
  std::string toText() const override;
  int function() const override { return function_; }
  int isGDP() const override { return 0; }
  // Fills the payload from the packet's fields (nothing for a plain packet).
  virtual void buildPayload() {}
  // The payload bytes sent; at most 255.
  virtual size_t payloadLength() const { return payload_.size(); }

  uint8_t destination() const { return destination_; }
  uint8_t source() const { return source_; }
  void setDestination(uint8_t address) { destination_ = address; }
  void setSource(uint8_t address) { source_ = address; }
  void setFunction(uint8_t code) { function_ = code; }
  const std::vector<uint8_t>& payload() const { return payload_; }

 protected:
  std::string head() const;
  // The payload as encode() sends it (before cutting to payloadLength()).
  virtual std::vector<uint8_t> payloadBytes() const { return payload_; }

  uint8_t destination_ = 0;
  uint8_t source_ = 254;
  uint8_t function_ = 0;
  std::vector<uint8_t> payload_;
};

class QZSwitchPacket : public QZPacket {
 public:
  int in = 0;  // the source; for VIRTUAL_SALVO_STATUS_RSP the salvo status
  int out = 0;
  uint32_t lvl = 0;  // bit i for level i
  uint8_t flg = 0;
  uint8_t prot = 255;
  uint8_t contr = 0;
  int salvo = 0;

  void setSwitchRequest(bool isVirtual, int in, int out, uint32_t lvl, uint8_t flg);
  void setSwitchResponse(bool isVirtual, int in, int out, uint32_t lvl, uint8_t flg, uint8_t contr, uint8_t prot);
  void setProtectResponse(bool isVirtual, int out, uint32_t lvl, uint8_t contr);
  void setStatusResponse(bool isVirtual, int out, int in, uint32_t lvl, uint8_t flg, uint8_t prot);

  std::string toText() const override;
  void buildPayload() override;
  size_t payloadLength() const override;

  // The payload bytes the decoder reads for `code`; 0 when it reads none.
  static size_t readLength(int code);
  // Reads the fields of the packet's code from a payload of at least
  // readLength(function()) bytes.
  void readFields(const uint8_t* payload);

 protected:
  std::vector<uint8_t> payloadBytes() const override;
};

namespace QZProtocol {

// The packet of a whole, checked frame: a switch packet for the codes with a
// read layout, a plain packet for PROTECT_STATUS_REQ (no payload) and
// DEVICE_LINK_MSG (whole payload), null for every other code and for a frame
// too short for its code's layout.
std::unique_ptr<QZPacket> decodeQZPacket(const uint8_t* frame, size_t size);

}  // namespace QZProtocol
