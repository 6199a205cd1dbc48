/*
 * Carries messages from another frame's dispatcher into this frame. A received message goes first
 * to the base client's onMessage, then through the peer filter and the relay history, and what is
 * left is given to the forwarder on the same thread, inside a PeerRelayOrigin scope that names
 * this link. The other methods load the peer's description from JSON, write it back and copy it
 * between peers, with mutex_ guarding the fields. Forwarder and history are borrowed pointers to
 * be set before the link is started: without a forwarder messages are dropped, and without a
 * history repeats are not looked for.
 */
#include "common/peer/DispatcherPeerClient.h"

#include <cstdio>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/peer/PeerRelayHistory.h"
#include "platform/Log.h"

using zorvix::zlog;

// The host is empty until loadFromJSON or copyFrom supplies the dispatcher's address, so a peer
// built this way has to be given one before it is connected.
DispatcherPeerClient::DispatcherPeerClient() : TolkInternalClient("", kDefaultPort, "", kSendRetries) {
  setReceiveAll(true);
  // As for a peer made in code: without it a quiet link is never kept alive.
  setReceiveTimeout(std::chrono::seconds(1));
  addSubscription("device*");
  addSubscription("controller*");
}

// The name goes both to the base client and to peerName_, which toJSON reports. No phy or type is
// recorded here, so toJSON shows an empty "phy" list and type until a load or a copy fills them.
DispatcherPeerClient::DispatcherPeerClient(const std::string& host, int port, const std::string& name)
    : TolkInternalClient(host, port, name, kSendRetries), peerName_(name) {
  setReceiveAll(true);
  setReceiveTimeout(std::chrono::seconds(1));
  addSubscription("controller*");
  addSubscription("device*");
}

// close() runs here, while this class's members still exist, because the client's queue thread
// calls handlePacket, which uses mutex_, forwarder_ and history_.
DispatcherPeerClient::~DispatcherPeerClient() { close(); }

int DispatcherPeerClient::getConnID() const {
  printf("DispatcherPeerClient needs ID\n");
  return kConnID;
}

std::string DispatcherPeerClient::headerLine(const TolkInternalMessage& message) {
  std::string line = message.header.toString();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The order of the checks matters: a message blocked by the filter leaves no entry in the history,
// and a repeat found in the history never reaches the forwarder. With both pointers set, an RSP
// seen for the first time gives 0, and the same RSP again within the history's window gives -1.
int DispatcherPeerClient::handlePacket(TolkInternalMessage& message) {
  TolkInternalClient::onMessage(message);
  const FilterVerdict verdict = peerFilter(message);
  if (!verdict.pass) {
    printTimestamp();
    printf("peer->master filter blocked %s (rule:%s)\n", headerLine(message).c_str(),
           verdict.rule.empty() ? "??" : verdict.rule.c_str());
    return -1;
  }
  // The pointers are copied out under the lock and used after it is released. The getUniqueID call
  // below takes the same non-recursive mutex and would deadlock if it were still held.
  ITolkaMessageForwarder* forwarder;
  PeerRelayHistory* history;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forwarder = forwarder_;
    history = history_;
  }
  // A message this frame relayed out, or took in before, coming round again.
  // One admitted is handed on before another is admitted over any link.
  std::unique_lock<std::mutex> handOver;
  // handOver belongs to the whole method, so the lock put into it is released on return, after
  // forward(). With no history it stays empty, and messages from different links are not ordered
  // against each other.
  if (history && !history->admitInOrder(message, handOver)) {
    zlog(LOG_DEBUG, "DispatcherPeerClient: %s already crossed here; dropped\n", headerLine(message).c_str());
    return -1;
  }
  // The filter of this class blocks GET, so this applies where an overriding filter lets GET
  // through. An id of "7.a.b" leaves "a.b", and an id without a dot clears the suffix.
  if (message.header.verb == VERB_GET && message.header.path == "db") {
    const std::string& id = message.getUniqueID();
    const size_t dot = id.find('.');
    std::lock_guard<std::mutex> lock(mutex_);
    dbRequestSuffix_ = dot == std::string::npos ? std::string() : id.substr(dot + 1);
  }
  if (!forwarder) {
    zlog(LOG_WARNING, "DispatcherPeerClient %s: no forwarder; message dropped\n", getUniqueID().c_str());
    return -1;
  }
  // The scope must enclose forward(), since the relay compares each listed peer with this pointer.
  // Both sides use a DispatcherPeerClient pointer; the class has two bases, and a pointer to
  // another base could hold a different address and never match.
  PeerRelayOrigin origin(this);
  forwarder->forward(message);
  return 0;
}

// Narrower than the manager's masterFilter: GET, SET, DEL and UPDATE coming from the other frame
// are stopped here, although they may be sent out to it. A subclass can override this to choose
// differently.
FilterVerdict DispatcherPeerClient::peerFilter(TolkInternalMessage& message) {
  switch (message.header.verb) {
    case VERB_RSP:
    case VERB_NOT:
    case VERB_ACK:
    case VERB_NAK:
      return FilterVerdict::passed();
    default:
      return FilterVerdict::blocked("commandTypeSupported");
  }
}

// Everything is parsed into locals first, so a load that fails leaves an already configured peer
// as it was. The "enabled" and "connected" items that toJSON writes are not read back.
int DispatcherPeerClient::loadFromJSON(const cJSON* item) {
  zlog(LOG_DEBUG, "%s: %s\n", "DispatcherPeerClient::loadFromJSON", jsonToString(item, true).c_str());
  std::string type;
  if (!getStringItem(item, "type", type)) {
    zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - type not specified.\n");
    return -1;
  }
  const cJSON* phyList = cJSON_GetObjectItemCaseSensitive(item, "phy");
  if (!cJSON_IsArray(phyList)) {
    zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - phy not specified.\n");
    return -1;
  }
  std::vector<TCPPhy> phys;
  const cJSON* element = nullptr;
  // An unusable entry is skipped and does not fail the load: a list with one TCP phy on port 0 and
  // one complete TCP phy loads with the second alone.
  cJSON_ArrayForEach(element, phyList) {
    std::unique_ptr<ConnectionPointPhy> phy = ConnectionPointPhy::createFromJSON(element);
    if (!phy) {
      zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - invalid phy details.\n");
      continue;
    }
    auto* tcp = dynamic_cast<TCPPhy*>(phy.get());
    if (!tcp) continue;
    // Without an address and a port there is nothing to link to.
    if (tcp->getIPAddress().empty() || tcp->getPort() <= 0) {
      zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - invalid phy details.\n");
      continue;
    }
    phys.push_back(*tcp);
  }
  if (phys.empty()) {
    zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - no valid phy found.\n");
    return -1;
  }
  std::string name;
  if (!getStringItem(item, "name", name)) {
    zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - name not specified.\n");
    return -1;
  }
  std::string uniqueID;
  if (!getStringItem(item, "uniqueID", uniqueID)) {
    zlog(LOG_WARNING, "DispatcherPeerClient::loadFromJSON - uniqueID not specified.\n");
    return -1;
  }
  // A later TCP phy overrides an earlier one.
  setServerFromPhy(phys.back());
  // The four fields change under one lock, so toJSON on another thread never pairs a new name with
  // an old uniqueID.
  std::lock_guard<std::mutex> lock(mutex_);
  type_ = type;
  phys_ = std::move(phys);
  peerName_ = name;
  uniqueID_ = uniqueID;
  setValid(true);
  return 0;
}

// The caller owns the returned tree and must delete it or attach it to another one, as peersToJSON
// does.
cJSON* DispatcherPeerClient::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  std::lock_guard<std::mutex> lock(mutex_);
  cJSON_AddStringToObject(json, "type", type_.c_str());
  cJSON_AddStringToObject(json, "name", peerName_.c_str());
  cJSON_AddStringToObject(json, "uniqueID", uniqueID_.c_str());
  cJSON* phys = cJSON_AddArrayToObject(json, "phy");
  for (const TCPPhy& phy : phys_) cJSON_AddItemToArray(phys, phy.toJSON());
  cJSON_AddBoolToObject(json, "enabled", enabled_);
  cJSON_AddBoolToObject(json, "connected", isConnected());
  return json;
}

// The two mutexes are never held together: the other peer's fields are copied out under its lock
// and stored later under this one's, so two peers copying from each other cannot deadlock. The
// stale mark, the forwarder and the history of this peer are left alone.
bool DispatcherPeerClient::copyFrom(const DispatcherPeerClient& other) {
  if (&other == this) return false;
  std::string type, uniqueID, name;
  std::vector<TCPPhy> phys;
  {
    std::lock_guard<std::mutex> lock(other.mutex_);
    type = other.type_;
    uniqueID = other.uniqueID_;
    name = other.peerName_;
    phys = other.phys_;
  }
  const std::string host = other.getHost();
  const int port = other.getPort();
  // A new name or uniqueID with the same host and port does not count as a move, so the running
  // link is kept.
  const bool moved = host != getHost() || port != getPort();
  if (moved) setServer(host, port);
  std::lock_guard<std::mutex> lock(mutex_);
  type_ = type;
  uniqueID_ = uniqueID;
  peerName_ = name;
  phys_ = std::move(phys);
  return moved;
}

// handlePacket reads the pointer once per message, so a message already in progress may still use
// the old forwarder, which has to outlive it.
void DispatcherPeerClient::setForwarder(ITolkaMessageForwarder* forwarder) {
  std::lock_guard<std::mutex> lock(mutex_);
  forwarder_ = forwarder;
}

void DispatcherPeerClient::setHistory(PeerRelayHistory* history) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_ = history;
}

std::string DispatcherPeerClient::getType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return type_;
}

std::string DispatcherPeerClient::getUniqueID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uniqueID_;
}

std::string DispatcherPeerClient::getPeerName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peerName_;
}

void DispatcherPeerClient::setUniqueID(const std::string& uniqueID) {
  std::lock_guard<std::mutex> lock(mutex_);
  uniqueID_ = uniqueID;
}

bool DispatcherPeerClient::isStale() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stale_;
}

void DispatcherPeerClient::setStale(bool stale) {
  std::lock_guard<std::mutex> lock(mutex_);
  stale_ = stale;
}

std::string DispatcherPeerClient::getDbRequestSuffix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dbRequestSuffix_;
}
