/*
 * Owns the TSL side of the bridge: it makes the links, runs the TCP and UDP servers and spreads
 * bus tallies over the links. A link comes from stored settings (createConnectionPoint), from an
 * accepted TCP connection (acceptConnection) or from a UDP server entry (createServers), and each
 * path runs prepare before the link is used. Tallies arrive in handleMessage as NOT "tally" and
 * are queued on every TSL link in the points table. The wrapping options of v5.0 servers are kept
 * by port in v5Options_, because an accepted connection is described only by the base server type.
 */
#include "protobridge/tsl/TslConnectionManager.h"

#include <cstring>

#include "common/bus/TolkInternalMessage.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/tsl/TslEthernet.h"
#include "protobridge/tsl/TslSerial.h"
#include "protobridge/tsl/TslUDPConnection.h"

using zorvix::zlog;

namespace {

constexpr const char* kTemplateAddress = "192.168.1.50";
constexpr const char* kResendKey = "tallyResendMs";
constexpr const char* kCacheEntriesKey = "tallyCacheEntries";

std::unique_ptr<ConnectionPointPhy> phyFrom(const char* text) {
  CJSONPtr json(cJSON_Parse(text));
  return ConnectionPointPhy::createFromJSON(json.get());
}

}  // namespace

// Each version name becomes a subtype, and createConnectionPoint turns the same name back into a
// version. A phy that can't be built from its text is left out of the list.
TslConnectionManager::TslConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache)
    : ThirdPartyConnectionManager(kName, kType, busClient, statusCache, {}) {
  for (int v = tsl::kV31; v <= tsl::kV50; ++v) addSubtype(tsl::versionName(v));
  const std::string address = kTemplateAddress;
  for (const std::string& phy :
       {R"({"type":"tcp","ipAddress":")" + address + R"(","port":5727,"server":true})",
        R"({"type":"udp","ipAddress":")" + address + R"(","port":4490,"server":true})",
        std::string(R"({"type":"serial","baudRate":38400,"parity":"even","portType":"RS-422","stopBits":1})")})
    if (auto made = phyFrom(phy.c_str())) phys_.push_back(std::move(made));
}

// The servers must stop here, while this class's members still exist: their threads call
// acceptConnection and use links in the points table.
TslConnectionManager::~TslConnectionManager() { stopServers(); }

// Called before a link loads its settings, adopts a socket or joins the points table, so its cache
// limits are in place before any tally passes.
void TslConnectionManager::prepare(TslConnection& link) {
  link.setStatusCache(getStatusCache());
  link.packetCache().setResendPeriod(resendPeriod_);
  link.packetCache().setMaxEntries(cacheEntries_);
}

// A missing, zero or negative value keeps the current setting.
int TslConnectionManager::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionManager::loadFromJSON(json);
  int value = 0;
  if (AbstractJSONBackedData::getIntItem(json, kResendKey, value) && value > 0)
    resendPeriod_ = std::chrono::milliseconds(value);
  if (AbstractJSONBackedData::getIntItem(json, kCacheEntriesKey, value) && value > 0)
    cacheEntries_ = static_cast<size_t>(value);
  return result;
}

// The two cache settings are written only when they differ from the defaults, so an untouched
// configuration doesn't gain them.
cJSON* TslConnectionManager::toJSON() const {
  cJSON* json = ThirdPartyConnectionManager::toJSON();
  const long resend = static_cast<long>(resendPeriod_.load().count());
  if (resend != UMDPacketCache::kDefaultResendMs) cJSON_AddNumberToObject(json, kResendKey, static_cast<double>(resend));
  const size_t entries = cacheEntries_;
  if (entries != UMDPacketCache::kDefaultMaxEntries)
    cJSON_AddNumberToObject(json, kCacheEntriesKey, static_cast<double>(entries));
  return json;
}

// Only the first phy in the list counts. TCP and UDP need "server" set to true, so a client phy of
// either kind gives nullptr, as does an empty list; serial has no such condition.
std::unique_ptr<ConnectionPoint> TslConnectionManager::createConnectionPoint(const cJSON* json) {
  std::string type;
  AbstractJSONBackedData::getStringItem(json, "type", type);
  const int version = tsl::versionFromName(type);
  const cJSON* phys = cJSON_GetObjectItemCaseSensitive(json, "phy");
  if (!cJSON_IsArray(phys) || cJSON_GetArraySize(phys) == 0) return nullptr;
  std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(cJSON_GetArrayItem(phys, 0));
  if (!phy) {
    zlog(LOG_ERR, "Error TslConnectionManager::createNewConnection: no phy details configured.\n");
    return nullptr;
  }
  // The kind is read from the phy's own JSON, not from the raw input. phyJSON owns the strings
  // that kind points to, so it has to live until name is copied.
  CJSONPtr phyJSON(phy->toJSON());
  const cJSON* kind = cJSON_GetObjectItemCaseSensitive(phyJSON.get(), "type");
  const bool server = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(phyJSON.get(), "server"));
  const std::string name = cJSON_IsString(kind) ? kind->valuestring : "";
  std::unique_ptr<TslConnection> link;
  if (name == "tcp" && server)
    link = std::make_unique<TslEthernet>(version, getBusClient(), this);
  else if (name == "udp" && server)
    link = std::make_unique<TslUDPConnection>(version, getBusClient(), this);
  else if (name == "serial")
    link = std::make_unique<TslSerial>(version, getBusClient(), this);
  if (!link) return nullptr;
  prepare(*link);
  link->loadFromJSON(json);
  return link;
}

// Replaces the whole server list with one TCP and one UDP entry per version. The port is a base
// plus the version value, so versions don't collide: a value of 2 gives TCP 5729 and UDP 4492.
// Only the v5.0 TCP server is of the type that carries wrapping options.
void TslConnectionManager::createDefaultTCPServers() {
  clearTCPServers();
  for (int v = tsl::kV31; v <= tsl::kV50; ++v) {
    std::unique_ptr<ConnectionPointTCPServer> server;
    if (v == tsl::kV50)
      server = std::make_unique<TslConnectionPointTCPServer>(5727 + v, tsl::versionName(v));
    else
      server = std::make_unique<ConnectionPointTCPServer>(5727 + v, tsl::versionName(v));
    server->setType("tcp");
    // Has to come before the move, which leaves server null. For a plain server it does nothing.
    rememberOptions(*server);
    addTCPServer(std::move(server));
  }
  for (int v = tsl::kV31; v <= tsl::kV50; ++v) {
    auto server = std::make_unique<ConnectionPointTCPServer>(4490 + v, tsl::versionName(v));
    server->setType("udp");
    addTCPServer(std::move(server));
  }
}

// True for any list shorter than the full set, so a partly filled list counts as having none.
bool TslConnectionManager::hasNoTCPServers() const { return getTCPServers().size() < kServerCount; }

// A v5.0 TCP entry is built a second time from the same JSON as the TSL type, which also holds the
// wrapping options. If that load fails, the plain server stays and no options are remembered for
// it.
std::unique_ptr<ConnectionPointTCPServer> TslConnectionManager::createTCPServer(const cJSON* json) {
  std::unique_ptr<ConnectionPointTCPServer> server = ThirdPartyConnectionManager::createTCPServer(json);
  if (!server) return nullptr;
  if (server->getType() == "tcp" && server->getProtocol() == tsl::versionName(tsl::kV50)) {
    auto tsl = std::make_unique<TslConnectionPointTCPServer>();
    if (tsl->loadFromJSON(json) == 0) server = std::move(tsl);
  }
  rememberOptions(*server);
  return server;
}

// Keeps a copy by port, so a later v5.0 server on the same port replaces the earlier options.
void TslConnectionManager::rememberOptions(const ConnectionPointTCPServer& server) {
  const auto* tsl = dynamic_cast<const TslConnectionPointTCPServer*>(&server);
  if (!tsl) return;
  std::lock_guard<std::mutex> lock(optionsMutex_);
  v5Options_[server.getPort()] = *tsl;
}

// Does nothing when any listener or UDP thread already exists. TCP servers get a listener thread
// that makes links as peers connect; a UDP server gets its one link at once. Disabled entries are
// skipped in both loops.
void TslConnectionManager::createServers() {
  // Read before the listeners' lock: the getters take it too.
  const std::string listenAddress = getListenAddress();
  const std::chrono::milliseconds retry = getBindRetryPeriod();
  {
    std::lock_guard<std::mutex> lock(listenersMutex_);
    std::lock_guard<std::mutex> udpLock(udpMutex_);
    if (!listeners_.empty() || !udpThreads_.empty()) return;
    zlog(LOG_INFO, "Creating TSL 4.0 & 5.0 servers...\n");
    for (const ConnectionPointTCPServer& server : getTCPServers()) {
      if (!server.isEnabled() || server.getType() != "tcp") continue;
      auto listener =
          std::make_unique<ThirdPartyServerThread>(server, this, listenAddress, retry);
      listener->start();
      listeners_.push_back(std::move(listener));
    }
  }
  int n = 0;
  for (const ConnectionPointTCPServer& server : getTCPServers()) {
    if (!server.isEnabled() || server.getType() != "udp") continue;
    // The link needs a concrete address, so an empty setting becomes the wildcard for all
    // interfaces.
    const std::string address = listenAddress.empty() ? "0.0.0.0" : listenAddress;
    auto link = std::make_unique<TslUDPConnection>(tsl::versionFromName(server.getProtocol()), getBusClient(), this,
                                                   ++n, address, server.getPort());
    prepare(*link);
    // The points table takes the link over in addConnectionPoint, while the receive thread works
    // on it by reference. The link therefore has to outlive the thread.
    TslUDPConnection* raw = link.get();
    std::unique_ptr<ConnectionPoint> point = std::move(link);
    // A refused link gets no thread and is destroyed at the end of the iteration; its number n is
    // not used again.
    if (addConnectionPoint(point) != AddOutcome::Added) continue;
    auto thread = std::make_unique<ThirdPartyUDPServerThread>(*raw);
    thread->setBindAddress(listenAddress);
    thread->setBindRetryPeriod(retry);
    thread->start();
    // Taken only to add the thread, so udpMutex_ is not held while addConnectionPoint runs.
    std::lock_guard<std::mutex> lock(udpMutex_);
    udpThreads_.push_back(std::move(thread));
  }
}

// The UDP threads are swapped out under the lock and joined without it, so udpReceivers is not
// blocked meanwhile. A second call, such as the destructor's, finds the list empty.
void TslConnectionManager::stopServers() {
  ThirdPartyConnectionManager::stopServers();
  std::vector<std::unique_ptr<ThirdPartyUDPServerThread>> stopping;
  {
    std::lock_guard<std::mutex> lock(udpMutex_);
    stopping.swap(udpThreads_);
  }
  for (auto& thread : stopping) {
    thread->end();
    thread->join();
  }
}

// The pointers are borrowed: they are valid only until stopServers destroys the threads.
std::vector<ThirdPartyUDPServerThread*> TslConnectionManager::udpReceivers() const {
  std::lock_guard<std::mutex> lock(udpMutex_);
  std::vector<ThirdPartyUDPServerThread*> out;
  for (const auto& t : udpThreads_) out.push_back(t.get());
  return out;
}

// Returns 1 when the link was added and 0 when it was refused.
int TslConnectionManager::acceptConnection(const ConnectionPointTCPServer& server, int socket,
                                           const std::string& peerAddress, int acceptCount) {
  auto link = std::make_unique<TslEthernet>(tsl::versionFromName(server.getProtocol()), getBusClient(), this);
  prepare(*link);
  link->adoptSocket(socket, peerAddress, acceptCount);
  {
    // Options are looked up by the server's port and set before the link is marked connected and
    // shared. Ports without an entry leave the link's defaults.
    std::lock_guard<std::mutex> lock(optionsMutex_);
    if (auto it = v5Options_.find(server.getPort()); it != v5Options_.end()) {
      link->setWrapping(it->second.wrapping);
      link->setByteCountIncludesPBC(it->second.byteCountIncludesPBC);
    }
  }
  link->setConnected(true);
  std::unique_ptr<ConnectionPoint> point = std::move(link);
  // A refused point is stopped and still ours: it closes its socket as it goes.
  return addConnectionPoint(point) == AddOutcome::Added ? 1 : 0;
}

// The base sees every message first and its answer is returned unchanged; queuing tallies is an
// extra. A body without "param" or a "tally" array ends here too, since the cJSON lookups accept
// null.
bool TslConnectionManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  const bool handled = ThirdPartyConnectionManager::handleMessage(message, responses);
  if (message.getVerb() != VERB_NOT || message.getPath() != "tally") return handled;
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  const cJSON* items = cJSON_GetObjectItemCaseSensitive(param, "tally");
  if (!cJSON_IsArray(items)) return handled;
  // Packets are parsed once, before pointsMutex_ is taken, and shared read-only by all links: 3
  // items for 4 links make 12 queue entries but only 3 packets.
  std::vector<std::shared_ptr<const UMDTallyPacket>> packets;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, items) {
    auto packet = std::make_shared<UMDTallyPacket>();
    packet->loadFromJSON(item);
    packets.push_back(std::move(packet));
  }
  // Held during the fan-out so that no link leaves the table meanwhile. queueUMDPacket takes the
  // link's stream lock inside it, so nothing holding a stream lock may ask for pointsMutex_.
  std::lock_guard<std::mutex> lock(pointsMutex_);
  for (auto& [id, point] : points_)
    if (auto* link = dynamic_cast<TslConnection*>(point.get()))
      for (const auto& packet : packets) link->queueUMDPacket(packet);
  return handled;
}
