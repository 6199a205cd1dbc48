#pragma once
// A TSL v5.0 TCP server entry: the base entry plus the v5.0 options its
// accepted links take, "wrapping" (DLE/STX, default on) and
// "byteCountIncludesPBC" (default off).
#include "common/connection/ConnectionPointTCPServer.h"

class TslConnectionPointTCPServer : public ConnectionPointTCPServer {
 public:
  using ConnectionPointTCPServer::ConnectionPointTCPServer;

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointTCPServer& other) const override;
  void copy(const ConnectionPointTCPServer& other) override;

  bool wrapping = true;
  bool byteCountIncludesPBC = false;
};
