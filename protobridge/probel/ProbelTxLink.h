#pragma once
// What a Probel transmit thread needs of its connection: the link's writes
// (a bounded one and one that never waits) and the connection's choice of
// waiting for DLE ACK.
#include <cstddef>
#include <cstdint>
#include <vector>

class ProbelTxLink {
 public:
  virtual ~ProbelTxLink() = default;
  // Writes the bytes to the peer; a failure is the link's to log and handle.
  virtual void transmit(const std::vector<uint8_t>& bytes) = 0;
  // Writes what the link takes at once without waiting (never blocks) and
  // returns how many leading bytes went; the rest is left to transmit(). A
  // failure is left to transmit() too. The default takes nothing.
  virtual size_t tryTransmit(const std::vector<uint8_t>&) { return 0; }
  // True when frames go out without waiting for the peer's DLE ACK.
  virtual bool doNotWaitForAckResponse() const = 0;
};
