/*
 * Manages a protocol's connection points and the single TCP listener that brings in new ones.
 * load() reads the stored configuration and then attaches router devices to the points they name;
 * createServers() starts a listener for the first server entry and stopServers() ends it. The
 * listener list and its settings share listenersMutex_, while points are guarded by the base's
 * pointsMutex_. A protocol subclass supplies acceptConnection() to turn an accepted socket into a
 * connection.
 */
#include "protoframework/ThirdPartyConnectionManager.h"

#include <unistd.h>

#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Log.h"

ThirdPartyConnectionManager::ThirdPartyConnectionManager(const std::string& name, const std::string& type,
                                                         ITolkInternalClient* busClient,
                                                         TolkaStatusCache* statusCache,
                                                         std::vector<DeviceConnectionDetails> routers)
    : ConnectionPointManager(name, type, busClient), statusCache_(statusCache), routers_(std::move(routers)) {}

ThirdPartyConnectionManager::~ThirdPartyConnectionManager() {
  // The listener calls back into this manager, so it is ended and joined before the points are
  // destroyed.
  stopServers();
  destroyConnectionPoints();
}

int ThirdPartyConnectionManager::load() {
  const int result = ConnectionPointManager::load();
  // Must follow the base load, because routers are matched against the points that load created. A
  // router without a matching point does not change the result.
  attachRouters();
  return result;
}

int ThirdPartyConnectionManager::loadFromJSON(const cJSON* json) {
  // Read as the base reads them: an entry without a type takes the
  // manager's, one without a protocol is "tcp".
  auto key = [this](const cJSON* entry) {
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(entry, "type");
    const cJSON* protocol = cJSON_GetObjectItemCaseSensitive(entry, "protocol");
    // An empty type counts as missing. In a manager of type "x", the entry {"protocol": "udp"}
    // gets the key "x\nudp", and an entry with neither field gets "x\ntcp".
    const std::string typeText = cJSON_IsString(type) && type->valuestring[0] != '\0' ? type->valuestring : getType();
    return typeText + "\n" + (cJSON_IsString(protocol) ? protocol->valuestring : "tcp");
  };
  std::vector<const cJSON*> entries;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json, "tcpServer")) {
    // Array items that are not objects take no part in the comparison.
    if (cJSON_IsObject(entry)) entries.push_back(entry);
  }
  // Each entry is compared with the ones after it, so the last of a group of equals is never
  // named. With keys A, B, A, only the first entry is reported.
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t later = i + 1; later < entries.size(); ++later) {
      if (key(entries[i]) != key(entries[later])) continue;
      // Both texts are kept in locals because their characters are used twice, by the log and by
      // printf.
      const std::string text = jsonToString(entries[i]);
      const std::string kept = jsonToString(entries[later]);
      zorvix::zlog(LOG_WARNING, "%s: tcpServer entry %s is not served: one server serves a type and protocol, "
                   "and the later entry %s gives its settings\n", getName().c_str(), text.c_str(), kept.c_str());
      printf("%s: tcpServer entry %s is not served: one server serves a type and protocol, and the later entry %s "
             "gives its settings\n", getName().c_str(), text.c_str(), kept.c_str());
      fflush(stdout);
      // One report per entry is enough, however many later entries share its key.
      break;
    }
  }
  // The check above only reports; the base receives the JSON unchanged.
  return ConnectionPointManager::loadFromJSON(json);
}

void ThirdPartyConnectionManager::createServers() {
  const std::vector<ConnectionPointTCPServer> servers = getTCPServers();
  if (servers.empty()) return;
  std::lock_guard<std::mutex> lock(listenersMutex_);
  // An existing listener is never replaced here. To apply changed settings, stopServers() has to
  // empty the list first.
  if (!listeners_.empty()) {
    zorvix::zlog(LOG_WARNING, "%s server listeners already created. Skipping.\n", getName().c_str());
    return;
  }
  // The address and retry period are handed over at this point, which is why their setters belong
  // before createServers().
  auto listener = std::make_unique<ThirdPartyServerThread>(servers.front(), this, listenAddress_, bindRetryPeriod_);
  listener->start();
  listeners_.push_back(std::move(listener));
  zorvix::zlog(LOG_INFO, "%s - Creating connection Listeners\n", getName().c_str());
}

void ThirdPartyConnectionManager::stopServers() {
  std::vector<std::unique_ptr<ThirdPartyServerThread>> stopping;
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    // The swap leaves the list empty at once, so a second stopServers() finds nothing to join and
    // a later createServers() can start afresh.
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
  // Held across lookup and insertion, so a point found here cannot be removed by another holder of
  // the lock before its device is added.
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (const DeviceConnectionDetails& router : routers_) {
    auto found = points_.find(router.getConnectionPoint());
    if (found == points_.end()) continue;
    std::unique_ptr<ConnectedDevice> device = found->second->createDevice(router);
    // The point takes ownership of the device; a router for which the point makes none is passed
    // over.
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
  // These pointers are borrowed and dangle once stopServers() has destroyed the listeners.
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
  // Without server points the key is left out altogether rather than sent as null.
  if (cJSON* servers = getServerConnectionPointsJSON()) {
    cJSON_AddItemToObject(json, "serverConnectionPoint", servers);
  }
  cJSON* list = cJSON_CreateArray();
  // Adding an item hands over its ownership, so the server points, the manager's object and the
  // array now form one tree under the array.
  cJSON_AddItemToArray(list, json);
  return NOTMessage::makeParam("device", "connectionPointManager", list);
}

bool ThirdPartyConnectionManager::findStoredServer(
    const ConnectionPointTCPServer& server, const std::function<ConnectionPointTCPServer*(const cJSON*)>& read) const {
  // Owns the temporary JSON, so an entry passed to the reader is valid only during this call.
  CJSONPtr json(toJSON());
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(json.get(), "tcpServer")) {
    // The reader may reuse one object for all entries, as storedServer() does with its candidate.
    // Returning at the first match therefore matters: reading a further entry would overwrite the
    // one that matched.
    const ConnectionPointTCPServer* stored = read(entry);
    if (stored != nullptr && stored->getPort() == server.getPort() && stored->getProtocol() == server.getProtocol() &&
        stored->getType() == server.getType()) {
      return true;
    }
  }
  return false;
}
