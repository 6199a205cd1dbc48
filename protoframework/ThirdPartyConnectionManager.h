#pragma once
// The base of every protocol manager of the protocol daemons: a connection
// point manager (points, "tcpServer" settings with the protocol's defaults,
// container file, "device" messages) that also hands the route status cache
// to its connections, attaches the external router descriptions to the
// points they name, and runs one TCP listener for its first server entry.
//
// createServers and stopServers run on the bus client's queue thread (or the
// main thread at start-up) under the client's handler lock; acceptConnection
// runs on the listener thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/connection/ConnectionPointManager.h"
#include "common/connection/DeviceConnectionDetails.h"
#include "protoframework/IThirdPartyServerHandler.h"
#include "protoframework/ThirdPartyServerThread.h"
#include "protoframework/TolkaStatusCache.h"

class ThirdPartyConnectionManager : public ConnectionPointManager, public IThirdPartyServerHandler {
 public:
  ThirdPartyConnectionManager(const std::string& name, const std::string& type, ITolkInternalClient* busClient,
                              TolkaStatusCache* statusCache, std::vector<DeviceConnectionDetails> routers);
  // Stops the listener before the manager goes.
  ~ThirdPartyConnectionManager() override;

  // The container file (default servers when none is configured), then
  // attachRouters.
  int load() override;
  // The base's; entries of one type and protocol are one server, whose
  // settings the last of them gives, so each earlier one is named as not
  // served (log and standard output) rather than dropped without a word.
  int loadFromJSON(const cJSON* json) override;
  // One listener for the first server entry; a warning when it exists.
  virtual void createServers();
  // Ends, joins and deletes every listener.
  void stopServers() override;
  // A controller connected to `server`'s port: the protocol makes its
  // connection of `socket` (which it then owns). The base has no protocol:
  // it closes the socket and returns 0.
  virtual int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                               int acceptCount);
  // {"version", "<object name>": the manager's JSON} through the safe write.
  virtual int saveToFile(const std::string& path);
  // Gives every point named by a router description that description's device.
  void attachRouters();
  // NOT "device" {"param": {"connectionPointManager": [the manager's JSON,
  // with its server points' JSON as "serverConnectionPoint" when any]}}.
  NOTMessage announcement() const;
  // The stored server entry, read as the protocol's own entry class, whose
  // port, protocol and type are `server`'s: the listener holds a plain copy,
  // the protocol's options live in the stored one. False when none reads.
  template <class Entry>
  bool storedServer(const ConnectionPointTCPServer& server, Entry& out) const {
    Entry candidate;
    const bool found = findStoredServer(server, [&candidate](const cJSON* entry) -> ConnectionPointTCPServer* {
      candidate = Entry();
      return candidate.loadFromJSON(entry) == 0 ? &candidate : nullptr;
    });
    if (found) out = candidate;
    return found;
  }

  TolkaStatusCache* getStatusCache() const { return statusCache_; }
  const std::vector<DeviceConnectionDetails>& getRouters() const { return routers_; }
  bool hasListener() const;
  // The listener threads (tests).
  std::vector<ThirdPartyServerThread*> listeners() const;

  // ---- settings (before createServers) ----
  // Numeric address the listeners bind; empty binds every local address.
  void setListenAddress(std::string address);
  std::string getListenAddress() const;
  // Wait between attempts to bind a port that is in use.
  void setBindRetryPeriod(std::chrono::milliseconds period);
  std::chrono::milliseconds getBindRetryPeriod() const;

 protected:
  bool findStoredServer(const ConnectionPointTCPServer& server,
                        const std::function<ConnectionPointTCPServer*(const cJSON*)>& read) const;

  // Serialises createServers and stopServers (they may be reached from the
  // main thread at start-up while the queue thread runs).
  mutable std::mutex listenersMutex_;
  std::vector<std::unique_ptr<ThirdPartyServerThread>> listeners_;

 private:
  TolkaStatusCache* const statusCache_;
  const std::vector<DeviceConnectionDetails> routers_;
  std::string listenAddress_;
  std::chrono::milliseconds bindRetryPeriod_ = ThirdPartyServerThread::kDefaultBindRetryPeriod;
};
