#include "protoframework/ThirdPartyConnectionManager.h"

#include <unistd.h>

#include "platform/Log.h"

ThirdPartyConnectionManager::ThirdPartyConnectionManager(const std::string& name, const std::string& type,
                                                         ITolkInternalClient* busClient,
                                                         TolkaStatusCache* statusCache,
                                                         std::vector<DeviceConnectionDetails> routers)
    : ConnectionPointManager(name, type, busClient), statusCache_(statusCache), routers_(std::move(routers)) {}

ThirdPartyConnectionManager::~ThirdPartyConnectionManager() {
  stopServers();
  destroyConnectionPoints();
}

int ThirdPartyConnectionManager::load() {
  const int result = ConnectionPointManager::load();
  attachRouters();
  return result;
}

void ThirdPartyConnectionManager::createServers() {
  const std::vector<ConnectionPointTCPServer> servers = getTCPServers();
  if (servers.empty()) return;
  std::lock_guard<std::mutex> lock(listenersMutex_);
  if (!listeners_.empty()) {
    zorvix::zlog(LOG_WARNING, "%s server listeners already created. Skipping.\n", getName().c_str());
    return;
  }
  auto listener = std::make_unique<ThirdPartyServerThread>(servers.front(), this, listenAddress_, bindRetryPeriod_);
  listener->start();
  listeners_.push_back(std::move(listener));
  zorvix::zlog(LOG_INFO, "%s - Creating connection Listeners\n", getName().c_str());
}

void ThirdPartyConnectionManager::stopServers() {
  std::vector<std::unique_ptr<ThirdPartyServerThread>> stopping;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    stopping.swap(listeners_);
  }
  // Joined outside the lock: the thread may be inside acceptConnection.
  for (auto& listener : stopping) {
    listener->end();
    listener->join();
  }
}

int ThirdPartyConnectionManager::acceptConnection(const ConnectionPointTCPServer&, int socket, const std::string&,
                                                  int) {
  // No protocol here to take the socket: do not leak it.
  ::close(socket);
  return 0;
}

int ThirdPartyConnectionManager::saveToFile(const std::string& path) { return save(path, false); }

void ThirdPartyConnectionManager::attachRouters() {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (const DeviceConnectionDetails& router : routers_) {
    auto found = points_.find(router.getConnectionPoint());
    if (found == points_.end()) continue;
    std::unique_ptr<ConnectedDevice> device = found->second->createDevice(router);
    if (device) found->second->addDevice(std::move(device), false);
  }
}

bool ThirdPartyConnectionManager::hasListener() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  return !listeners_.empty();
}

std::vector<ThirdPartyServerThread*> ThirdPartyConnectionManager::listeners() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  std::vector<ThirdPartyServerThread*> out;
  for (const auto& listener : listeners_) out.push_back(listener.get());
  return out;
}

void ThirdPartyConnectionManager::setListenAddress(std::string address) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  listenAddress_ = std::move(address);
}

void ThirdPartyConnectionManager::setBindRetryPeriod(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  bindRetryPeriod_ = period;
}

std::string ThirdPartyConnectionManager::getListenAddress() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  return listenAddress_;
}

std::chrono::milliseconds ThirdPartyConnectionManager::getBindRetryPeriod() const {
  std::lock_guard<std::mutex> lock(listenersMutex_);
  return bindRetryPeriod_;
}

NOTMessage ThirdPartyConnectionManager::announcement() const {
  cJSON* json = toJSON();
  if (cJSON* servers = getServerConnectionPointsJSON()) {
    cJSON_AddItemToObject(json, "serverConnectionPoint", servers);
  }
  cJSON* list = cJSON_CreateArray();
  cJSON_AddItemToArray(list, json);
  return NOTMessage::makeParam("device", "connectionPointManager", list);
}

bool ThirdPartyConnectionManager::findStoredServer(
    const ConnectionPointTCPServer& server, const std::function<ConnectionPointTCPServer*(const cJSON*)>& read) const {
  CJSONPtr json(toJSON());
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json.get(), "tcpServer")) {
    const ConnectionPointTCPServer* stored = read(entry);
    if (stored != nullptr && stored->getPort() == server.getPort() && stored->getProtocol() == server.getProtocol() &&
        stored->getType() == server.getType()) {
      return true;
    }
  }
  return false;
}
