#pragma once
// A GVG Native listener entry of the manager's container file: the TCP
// server settings and the layer 4 echo default that every controller
// accepted on it starts with.
#include "common/connection/ConnectionPointTCPServer.h"

class GVGConnectionPointTCPServer : public ConnectionPointTCPServer {
 public:
  static constexpr int kDefaultPort = 12345;

  GVGConnectionPointTCPServer() = default;
  explicit GVGConnectionPointTCPServer(int port) : ConnectionPointTCPServer(port) {}

  // The server keys, then "layer4EchoDefaultIsOn" (a JSON bool only).
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointTCPServer& other) const override;
  void copy(const ConnectionPointTCPServer& other) override;

  bool layer4EchoDefaultIsOn = false;
};
