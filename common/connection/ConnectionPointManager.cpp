/*
 * Keeps TCP server settings beside the connection points of the base manager and answers JSON
 * requests about both. Each override runs the base version first and then adds its own part,
 * except for starting the points, which is done here alone. Server entries from JSON are parsed
 * outside the lock and then merged into the list by type and protocol. The server list is touched
 * only under serversMutex_, which the small list methods take themselves, so they must not be
 * called with it held.
 */
#include "common/connection/ConnectionPointManager.h"

#include <cstdio>

#include "common/bus/StatusCodes.h"

ConnectionPointManager::ConnectionPointManager(const std::string& name, const std::string& type,
                                               ITolkInternalClient* busClient)
    : AbstractConnectionPointManager(name, type), busClient_(busClient) {
  cJSON* details = cJSON_CreateObject();
  cJSON_AddStringToObject(details, "type", type.c_str());
  interfaces_.emplace_back("ConnectionPointManager", 1.0, details);
}

ConnectionPointManager::~ConnectionPointManager() = default;

int ConnectionPointManager::loadFromJSON(const cJSON* json) {
  AbstractConnectionPointManager::loadFromJSON(json);
  const cJSON* server = nullptr;
  // A missing "tcpServer" makes the loop run zero times. A refused entry is left out and the rest
  // still load.
  cJSON_ArrayForEach(server, cJSON_GetObjectItemCaseSensitive(json, "tcpServer")) addOrUpdateTCPServer(server);
  // hasNoTCPServers() has released serversMutex_ by the time the defaults are made; addTCPServer
  // locks it again, and a std::mutex cannot be taken twice by one thread.
  if (hasNoTCPServers()) createDefaultTCPServers();
  return 0;
}

cJSON* ConnectionPointManager::toJSON() const {
  cJSON* json = AbstractConnectionPointManager::toJSON();
  std::lock_guard<std::mutex> lock(serversMutex_);
  if (!tcpServers_.empty()) {
    cJSON* servers = cJSON_CreateArray();
    for (const auto& server : tcpServers_) cJSON_AddItemToArray(servers, server->toJSON());
    cJSON_AddItemToObject(json, "tcpServer", servers);
  }
  return json;
}

int ConnectionPointManager::load() {
  int result = AbstractConnectionPointManager::load();
  // Repeated here so that the defaults also appear if the base load never reaches loadFromJSON.
  // With servers already stored it does nothing.
  if (hasNoTCPServers()) createDefaultTCPServers();
  return result;
}

bool ConnectionPointManager::startConnectionPoints() {
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& entry : points_) {
    // start() runs under pointsMutex_, so an override that locks it again would deadlock. The
    // result is not looked at, so one point's failure code does not hold back the next.
    if (entry.second->isEnabled()) entry.second->start();
  }
  return true;
}

bool ConnectionPointManager::handleGET(TolkInternalMessage& message, MessageList& responses) {
  bool answered = AbstractConnectionPointManager::handleGET(message, responses);
  const std::vector<std::string> parts = message.header.splitPath();
  // The offer stands left of the || so that the points are asked even when the base has already
  // answered.
  if (parts.size() >= 2) return offerToPoints(parts[1], message, responses) || answered;

  const cJSON* name = nullptr;
  // Each known name gets a response of its own, so a request for both names yields two messages.
  // "serverConnectionPoint" stays unanswered when there is no JSON for it.
  cJSON_ArrayForEach(name, objectNames(message)) {
    if (!cJSON_IsString(name)) continue;
    const std::string text = name->valuestring;
    if (text == "serverConnectionPoint") {
      if (cJSON* servers = getServerConnectionPointsJSON()) {
        cJSON* param = cJSON_CreateObject();
        cJSON_AddItemToObject(param, "serverConnectionPoint", servers);
        responses.push_back(std::make_unique<RSPMessage>(message, nullptr, param));
        answered = true;
      }
    } else if (text == "deviceConnection") {
      cJSON* param = cJSON_CreateObject();
      cJSON_AddItemToObject(param, "deviceConnection", getDeviceConnectionsJSON(false));
      auto rsp = std::make_unique<RSPMessage>(message, nullptr, param);
      if (!interfaces_.empty()) setInterface(*rsp, interfaces_.front());
      responses.push_back(std::move(rsp));
      answered = true;
    }
  }
  return answered;
}

bool ConnectionPointManager::checkConfiguration(const cJSON* param, std::string& error) {
  if (!AbstractConnectionPointManager::checkConfiguration(param, error)) return false;
  const cJSON* servers = cJSON_GetObjectItemCaseSensitive(param, "tcpServer");
  if (servers == nullptr) return true;
  if (!cJSON_IsArray(servers)) {
    error = "\"tcpServer\" must be an array";
    return false;
  }
  int index = 0;
  const cJSON* server = nullptr;
  cJSON_ArrayForEach(server, servers) {
    // The probe is only parsed and then dropped, so a check changes no stored server. The first
    // bad entry ends the check; if it is the second in the array, the error names tcpServer[1].
    ConnectionPointTCPServer probe;
    if (probe.loadFromJSON(server) != 0) {
      error = "tcpServer[" + std::to_string(index) +
              "] needs \"enabled\" (true or false), \"port\", \"connectionLimit\" and \"numConnections\"";
      return false;
    }
    ++index;
  }
  return true;
}

CJSONPtr ConnectionPointManager::getSupportedInterfaces() {
  if (interfaces_.empty()) return nullptr;
  CJSONPtr array(cJSON_CreateArray());
  for (const SupportedInterface& supported : interfaces_) cJSON_AddItemToArray(array.get(), supported.toJSON());
  return array;
}

void ConnectionPointManager::clearTCPServers() {
  std::lock_guard<std::mutex> lock(serversMutex_);
  tcpServers_.clear();
}

bool ConnectionPointManager::hasNoTCPServers() const {
  std::lock_guard<std::mutex> lock(serversMutex_);
  return tcpServers_.empty();
}

std::unique_ptr<ConnectionPointTCPServer> ConnectionPointManager::createTCPServer(const cJSON* json) {
  auto server = std::make_unique<ConnectionPointTCPServer>();
  if (server->loadFromJSON(json) != 0) return nullptr;
  // Filling in the type here, before addOrUpdateTCPServer compares it, lets an entry without a
  // type match a stored server of the manager's own type.
  if (server->getType().empty()) {
    printf("Emtpy TCPServer Type Detected. Setting to %s\n", getType().c_str());
    server->setType(getType());
  }
  return server;
}

bool ConnectionPointManager::addOrUpdateTCPServer(const cJSON* json) {
  std::unique_ptr<ConnectionPointTCPServer> server = createTCPServer(json);
  if (!server) return false;
  std::lock_guard<std::mutex> lock(serversMutex_);
  bool matched = false;
  // There is no break after a match: addTCPServer does not look for duplicates, so several stored
  // servers can share a type and protocol, and each takes the new settings. The parsed object
  // itself is stored only when nothing matched.
  for (auto& stored : tcpServers_) {
    if (stored->getType() != server->getType() || stored->getProtocol() != server->getProtocol()) continue;
    matched = true;
    if (!stored->equals(*server)) stored->copy(*server);
  }
  if (!matched) tcpServers_.push_back(std::move(server));
  return true;
}

void ConnectionPointManager::addTCPServer(std::unique_ptr<ConnectionPointTCPServer> server) {
  if (!server) return;
  std::lock_guard<std::mutex> lock(serversMutex_);
  tcpServers_.push_back(std::move(server));
}

std::vector<ConnectionPointTCPServer> ConnectionPointManager::getTCPServers() const {
  std::lock_guard<std::mutex> lock(serversMutex_);
  // Copies let the caller read the settings after the lock is released; later updates do not reach
  // them.
  std::vector<ConnectionPointTCPServer> copies;
  for (const auto& server : tcpServers_) copies.push_back(*server);
  return copies;
}
