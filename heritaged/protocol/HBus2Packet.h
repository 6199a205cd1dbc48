#pragma once
// A packet of the QZ family's byte layer: a QZ packet (router control) or a
// GDP packet (device data). Each knows its own frame bytes and its one-line
// form for the packet log.
#include <cstdint>
#include <string>
#include <vector>

class HBus2Packet {
 public:
  virtual ~HBus2Packet() = default;
  // The whole frame, magic to CRC.
  virtual std::vector<uint8_t> encode() const = 0;
  virtual std::string toText() const = 0;
  virtual int function() const = 0;
  virtual int isGDP() const = 0;
};
