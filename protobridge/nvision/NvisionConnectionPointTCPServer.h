#pragma once
// An NVISION NP0016 server entry of the manager's container file ("tcp" or
// "udp" protocol): the server settings plus the offset (0-255) that every
// controller accepted on it adds to its wire numbers.
#include <cstdint>

#include "common/connection/ConnectionPointTCPServer.h"

class NvisionConnectionPointTCPServer : public ConnectionPointTCPServer {
 public:
  static constexpr int kDefaultPort = 5194;

  NvisionConnectionPointTCPServer() = default;
  NvisionConnectionPointTCPServer(int port, std::string protocol)
      : ConnectionPointTCPServer(port, std::move(protocol)) {}

  // The server keys, then the optional "offset" (modulo 256).
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointTCPServer& other) const override;
  void copy(const ConnectionPointTCPServer& other) override;

  uint8_t offset = 0;
};
