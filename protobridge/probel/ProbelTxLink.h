#pragma once
// What a Probel transmit thread needs of its connection: the link's write and
// the connection's choice of waiting for DLE ACK.
#include <cstdint>
#include <vector>

class ProbelTxLink {
 public:
  virtual ~ProbelTxLink() = default;
  // Writes the bytes to the peer; a failure is the link's to log and handle.
  virtual void transmit(const std::vector<uint8_t>& bytes) = 0;
  // True when frames go out without waiting for the peer's DLE ACK.
  virtual bool doNotWaitForAckResponse() const = 0;
};
