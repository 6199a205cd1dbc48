/*
 * Loads and drops the active database's connection points as the controller changes state, and
 * widens what the local dispatcher is asked for once there is something to relay to. Loading
 * builds a manager from the points file and hands it over as a protocol handler; unloading clears
 * the handlers. Two atomic flags, for standby and for relaying, are exchanged so that a repeated
 * request does nothing.
 */
#include "peerlinkd/ZorvixInterfaceClient.h"

#include <exception>

#include "common/peer/RemoteZorvixConnectionPointManager.h"
#include "common/peer/ZorvixRouterPeerManager.h"
#include "platform/Log.h"

using zorvix::zlog;

ZorvixInterfaceClient::ZorvixInterfaceClient(const std::string& host, int port, const std::string& name,
                                             bool standby, const std::string& databasesDirectory)
    : AbstractConnectionPointManagerTLKClient(host, port, name, databasesDirectory), standby_(standby) {
  // "route" and "tally" only feed the relay: asked for with it (relayAll).
  for (const char* path : {"db", "system", "controller", "hvki.system"}) addSubscription(path);
  setHandleOnReceiveThread(true);
}

ZorvixInterfaceClient::~ZorvixInterfaceClient() {
  // The threads call into the handlers; they stop before the handlers go.
  close();
  clearProtocolHandlers();
}

int ZorvixInterfaceClient::forwardMessage(TolkInternalMessage& message) { return sendMessage(message); }

int ZorvixInterfaceClient::onMessage(TolkInternalMessage& message) {
  const int result = AbstractConnectionPointManagerTLKClient::onMessage(message);
  if (!relayingAll_.load()) relayAllOnceLinked();
  return result;
}

void ZorvixInterfaceClient::relayAllOnceLinked() {
  if (peers_ && !peers_->peers().empty()) relayAll();
}

void ZorvixInterfaceClient::relayAll() {
  // The exchange lets one caller through. Nothing sets the flag back, so the wider subscription
  // outlasts a later unload.
  if (relayingAll_.exchange(true)) return;
  for (const char* path : {"route", "tally"}) addSubscription(path);
  setReceiveAll(true);
  // Without a connection the paths just wait in the list, which goes out at login.
  if (isConnected()) sendSubscribeList(getSubscriptions());
}

int ZorvixInterfaceClient::setStandby(bool standby) {
  // A second "active" in a row finds the same old value and returns, so the database is not loaded
  // twice.
  if (standby_.exchange(standby) == standby) return 0;
  zlog(LOG_INFO, "zorvixRemote: controller %s\n", standby ? "standby" : "active");
  if (standby) {
    unloadActiveDatabase();
  } else {
    loadActiveDatabase();
  }
  return 0;
}

void ZorvixInterfaceClient::loadActiveDatabase() {
  std::string name;
  try {
    name = readActiveDatabase(getDatabasePath());
  } catch (const std::exception& e) {
    // After a failure the name stays empty, and the load goes on with connectionPoints.json
    // directly in the databases folder; with "db1" it is db1/connectionPoints.json.
    zlog(LOG_ERR, "Error loading active database: %s", e.what());
  }
  auto manager = std::make_unique<RemoteZorvixConnectionPointManager>(this, peers_, skipLoopback_);
  std::string file = getDatabasePath() + name;
  if (!file.empty() && file.back() != '/') file += '/';
  file += "connectionPoints.json";
  auto points = manager->readConnectionPointsFile(file);
  manager->addConnectionPoints(points);
  // Asked for before the links start, so that nothing a link should relay
  // is missed while it comes up.
  if (manager->size() > 0) relayAll();
  manager->startConnectionPoints();
  // The move empties the local pointer, so everything that needs the manager comes before it.
  addProtocolHandler(std::move(manager));
}

void ZorvixInterfaceClient::unloadActiveDatabase() { clearProtocolHandlers(); }
