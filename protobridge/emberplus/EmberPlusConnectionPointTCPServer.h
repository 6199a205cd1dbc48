#pragma once
// An Ember+ listener entry: the TCP server settings plus "emberMode", which
// is not the entry's own but the manager's: loading or copying an entry with
// another value changes the manager's mode (rebuilding a built tree).
#include "common/connection/ConnectionPointTCPServer.h"

class EmberPlusConnectionManager;

class EmberPlusConnectionPointTCPServer : public ConnectionPointTCPServer {
 public:
  explicit EmberPlusConnectionPointTCPServer(EmberPlusConnectionManager& manager) : manager_(manager) {}

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  bool equals(const ConnectionPointTCPServer& other) const override;
  void copy(const ConnectionPointTCPServer& other) override;

 private:
  EmberPlusConnectionManager& manager_;
};
