#pragma once
// The settings of one TCP (or UDP) server that a connection point manager
// runs for incoming device connections: port, protocol, limits and the
// manager type it belongs to. Stored in the manager's container file.
#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class ConnectionPointTCPServer : public AbstractJSONBackedData {
 public:
  ConnectionPointTCPServer() = default;
  explicit ConnectionPointTCPServer(int port) : port_(port) {}
  ConnectionPointTCPServer(int port, std::string protocol) : port_(port), protocol_(std::move(protocol)) {}

  // "enabled" (a boolean), "port", "connectionLimit" and "numConnections"
  // are required; values read before a missing key stay in the object.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  virtual bool equals(const ConnectionPointTCPServer& other) const;
  // Takes everything but the type from the other server.
  virtual void copy(const ConnectionPointTCPServer& other);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  int getPort() const { return port_; }
  void setPort(int port) { port_ = port; }
  int getConnectionLimit() const { return connectionLimit_; }
  void setConnectionLimit(int limit) { connectionLimit_ = limit; }
  int getNumConnections() const { return numConnections_; }
  void setNumConnections(int count) { numConnections_ = count; }
  const std::string& getProtocol() const { return protocol_; }
  const std::string& getType() const { return type_; }
  void setType(std::string type) { type_ = std::move(type); }

  // Two lists carried for the daemons that own the server; they are not part
  // of the JSON form and this library gives them no meaning of its own.
  std::vector<std::string>& primaryEntries() { return primaryEntries_; }
  std::vector<std::string>& secondaryEntries() { return secondaryEntries_; }

 private:
  bool enabled_ = true;
  int port_ = 0;
  std::string protocol_ = "tcp";
  int connectionLimit_ = 10;
  int numConnections_ = 0;
  std::vector<std::string> primaryEntries_;
  std::vector<std::string> secondaryEntries_;
  std::string type_;
};
