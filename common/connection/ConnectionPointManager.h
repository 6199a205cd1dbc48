#pragma once
// The connection point manager that daemons derive from: the base manager
// plus the TCP server settings it keeps in its container ("tcpServer") and
// the interface it announces in the bus login, {"name":
// "ConnectionPointManager", "version": 1.0, "details": {"type": <type>}}.
//
// Beyond the base it answers GET "device" for "serverConnectionPoint" and
// "deviceConnection", and offers GETs on device paths to the points.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/connection/AbstractConnectionPointManager.h"
#include "common/connection/ConnectionPointTCPServer.h"
#include "common/connection/SupportedInterface.h"

class ITolkInternalClient;

class ConnectionPointManager : public AbstractConnectionPointManager {
 public:
  // `busClient` (not owned) is the client the manager is registered with;
  // it is handed to the points the manager creates.
  ConnectionPointManager(const std::string& name, const std::string& type, ITolkInternalClient* busClient);
  ~ConnectionPointManager() override;

  // The base's, then every "tcpServer" entry; default servers when none.
  int loadFromJSON(const cJSON* json) override;
  // The base's plus "tcpServer" when there is at least one server.
  cJSON* toJSON() const override;
  std::string getObjectName() const override { return "connectionPointManager"; }
  // The container, then default servers when none was loaded.
  int load() override;
  bool startConnectionPoints() override;
  bool handleGET(TolkInternalMessage& message, MessageList& responses) override;
  // Also refuses "tcpServer" entries that do not parse.
  bool checkConfiguration(const cJSON* param, std::string& error) override;

  CJSONPtr getSupportedInterfaces() override;
  // Derived managers add their default servers here.
  virtual void createDefaultTCPServers() {}
  virtual bool hasNoTCPServers() const;
  // Adds the server, or updates the stored one of the same type and protocol;
  // false when the JSON is not a valid server.
  virtual bool addOrUpdateTCPServer(const cJSON* json);
  // A server from its JSON (an empty type becomes the manager's), or null.
  virtual std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json);

  ITolkInternalClient* getBusClient() const { return busClient_; }
  // Copies of the stored servers.
  std::vector<ConnectionPointTCPServer> getTCPServers() const;

 protected:
  void addTCPServer(std::unique_ptr<ConnectionPointTCPServer> server);
  void clearTCPServers();

  ITolkInternalClient* const busClient_;

 private:
  mutable std::mutex serversMutex_;
  std::vector<std::unique_ptr<ConnectionPointTCPServer>> tcpServers_;
  std::vector<SupportedInterface> interfaces_;
};
