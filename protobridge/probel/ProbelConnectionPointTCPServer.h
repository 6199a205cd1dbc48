#pragma once
// A Probel SW-P-08 listener entry of the manager's container file: the TCP
// server settings and the protocol options every controller accepted on it
// starts with, written beside the server keys at the top level of the entry.
//
// Two entries are equal, and copying takes over, the server fields,
// protocolVariant and the four one-byte options; the collation window and
// split size are not compared or copied, so a reload that changes only them
// keeps the running values.
#include <cstdint>

#include "common/connection/ConnectionPointTCPServer.h"

class ProbelConnectionPointTCPServer : public ConnectionPointTCPServer {
 public:
  static constexpr int kDefaultPort = 8910;

  ProbelConnectionPointTCPServer() = default;
  explicit ProbelConnectionPointTCPServer(int port) : ConnectionPointTCPServer(port) {}

  // The server keys, then the options; the three flags count only as JSON
  // bools. -1 when the server keys do not read.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointTCPServer& other) const override;
  void copy(const ConnectionPointTCPServer& other) override;

  int protocolVariant = 0;
  bool useMatrixInsteadOfLevel = false;
  bool doNotWaitForAckResponse = false;
  bool collateBatchedConnects = false;
  uint8_t unusedField = 0;
  int64_t batchCollationWindowTime_ms = 0;
  int32_t batchCollationSplitAtSize = 0;
};
