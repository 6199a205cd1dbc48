/*
 * Keeps the list of peer links, relays local messages out to them and answers bus requests that
 * read or change the list. Configuration JSON becomes peers that are merged into the list by
 * uniqueID, and connectAll starts those that are not connected. An outgoing message passes the
 * relay history once and then masterFilter for each peer before it is sent. peersMutex_ guards the
 * list and the password; stopping peers and sending to them happen after it is released, on
 * entries taken out or on a copy of the list.
 */
#include "common/peer/ZorvixNodeConnectionPointManager.h"

#include <cstdio>
#include <cstring>

#include "common/bus/ITolkaMessageForwarder.h"
#include "common/connection/TrustedConnIds.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// "<dir>/<name>" as the container's folder and name, so that the folder is
// made when the file is first written.
std::string folderOf(const std::string& path) {
  // "conf/peers.json" gives "conf" here and "peers.json" from nameOf. A path without a slash gives
  // an empty folder and is itself the name.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
std::string nameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The forwarder is a plain pointer that connectAll hands to each peer, so it must outlive this
// manager, whose destructor stops the peers.
ZorvixNodeConnectionPointManager::ZorvixNodeConnectionPointManager(const std::string& containerPath,
                                                                   ITolkaMessageForwarder* forwarder,
                                                                   const std::string& managerType)
    : AbstractJSONTopLevelContainer(nameOf(containerPath), folderOf(containerPath)),
      managerType_(managerType),
      forwarder_(forwarder),
      trusted_(zorvix::defaultTrustedConnIds()) {}

// The list is emptied under the lock and the peers are stopped after it is released, since a
// peer's thread may be waiting for the same lock in forwardMasterToPeers.
ZorvixNodeConnectionPointManager::~ZorvixNodeConnectionPointManager() {
  std::vector<std::shared_ptr<DispatcherPeerClient>> peers;
  {
    std::lock_guard<std::mutex> lock(peersMutex_);
    peers.swap(peers_);
  }
  for (auto& peer : peers) stopPeer(peer);
}

std::string ZorvixNodeConnectionPointManager::headerLine(const TolkInternalMessage& message) {
  std::string line = message.header.toString();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Call this without peersMutex_ held, because it waits for the peer to finish. Only the given
// reference is dropped: the object lives on while someone else, such as a caller of peers(), still
// holds one.
void ZorvixNodeConnectionPointManager::stopPeer(std::shared_ptr<DispatcherPeerClient>& peer) {
  if (!peer) return;
  peer->disconnect();
  peer->waitTillComplete();
  peer.reset();
}

// ---- the list --------------------------------------------------------------------

void ZorvixNodeConnectionPointManager::setPeerPassword(std::optional<std::string> password) {
  // addPeer copies the password into each peer it adds, so a change here does not reach peers that
  // are already listed.
  std::lock_guard<std::mutex> lock(peersMutex_);
  peerPassword_ = std::move(password);
}

// The peer is listed but not started. Duplicate uniqueIDs are not looked for here; mergePeer
// searches first, and findPeer returns the earliest match.
void ZorvixNodeConnectionPointManager::addPeer(std::shared_ptr<DispatcherPeerClient> peer) {
  if (!peer) return;
  peer->setReconnectPeriod(std::chrono::microseconds(peerReconnectUs_.load()));
  std::lock_guard<std::mutex> lock(peersMutex_);
  peer->setPassword(peerPassword_);
  peers_.push_back(std::move(peer));
}

// getUniqueID takes the peer's own mutex while peersMutex_ is held. The order is list first, then
// peer, so code that holds a peer's mutex must not call into the list.
std::shared_ptr<DispatcherPeerClient> ZorvixNodeConnectionPointManager::findPeer(const std::string& uniqueID) const {
  std::lock_guard<std::mutex> lock(peersMutex_);
  for (const auto& peer : peers_) {
    if (peer->getUniqueID() == uniqueID) return peer;
  }
  return nullptr;
}

// The result is a copy, so callers can walk it without the lock, and its shared pointers keep a
// peer alive even if it is removed meanwhile.
std::vector<std::shared_ptr<DispatcherPeerClient>> ZorvixNodeConnectionPointManager::peers() const {
  std::lock_guard<std::mutex> lock(peersMutex_);
  return peers_;
}

// The peer leaves the list still running, and stopping it is up to the caller.
std::shared_ptr<DispatcherPeerClient> ZorvixNodeConnectionPointManager::takePeer(const std::string& uniqueID) {
  std::lock_guard<std::mutex> lock(peersMutex_);
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if ((*it)->getUniqueID() == uniqueID) {
      auto peer = std::move(*it);
      peers_.erase(it);
      return peer;
    }
  }
  return nullptr;
}

bool ZorvixNodeConnectionPointManager::removePeer(const std::string& uniqueID) {
  auto peer = takePeer(uniqueID);
  if (!peer) return false;
  // Outside the list lock: the peer's threads may be routing a message that
  // walks the list while they are being stopped.
  stopPeer(peer);
  return true;
}

// Connected peers are skipped, so a repeated call leaves running links alone. The result is true
// whatever becomes of the attempts, which go on in the background.
bool ZorvixNodeConnectionPointManager::connectAll() {
  for (auto& peer : peers()) {
    if (peer->isConnected()) continue;
    // Both pointers are set before the link starts, so that its first received message already
    // finds them.
    peer->setForwarder(forwarder_);
    peer->setHistory(&history_);
    // In the background: an address that does not answer must not hold up
    // the thread that configured it (the dispatcher's server thread).
    peer->connectInBackground();
  }
  return true;
}

std::shared_ptr<DispatcherPeerClient> ZorvixNodeConnectionPointManager::createPeer(const cJSON* item) {
  auto peer = std::make_shared<DispatcherPeerClient>();
  if (peer->loadFromJSON(item) != 0) {
    zlog(LOG_WARNING, "ZorvixNodeConnectionPointManager: connectionPoint not loaded; ignored\n");
    return nullptr;
  }
  return peer;
}

// For a known uniqueID the settings are copied into the listed peer and the new object is
// discarded, so a running link survives a configuration that keeps its address. Clearing the stale
// mark saves that peer from the removal at the end of loadFromJSON. true means that the entry was
// accepted, even if nothing in it differed.
bool ZorvixNodeConnectionPointManager::mergePeer(std::shared_ptr<DispatcherPeerClient> peer) {
  if (!peer || !isHandledType(peer->getType())) return false;
  auto existing = findPeer(peer->getUniqueID());
  if (!existing) {
    addPeer(std::move(peer));
    return true;
  }
  const bool moved = existing->copyFrom(*peer);
  existing->setStale(false);
  // The link follows a new address: connectAll starts it again there.
  if (moved) existing->disconnect();
  return true;
}

// Listed peers are marked stale, each merged entry clears its peer's mark, and those still marked
// are removed. With A and B listed and a new list naming B and C, A is stopped, B is kept and C is
// added. A listed peer whose new entry fails to load keeps its mark and goes too. An empty or
// missing list marks nothing and gives 0; only a null object gives -1.
int ZorvixNodeConnectionPointManager::loadFromJSON(const cJSON* object) {
  if (!object) return -1;
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(object, "connectionPoint");
  if (!cJSON_IsArray(list)) return 0;
  if (cJSON_GetArraySize(list) > 0) {
    for (auto& peer : peers()) peer->setStale(true);
    bool changed = false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
      std::string type;
      if (!getStringItem(item, "type", type) || !isHandledType(type)) continue;
      auto peer = createPeer(item);
      if (peer && mergePeer(std::move(peer))) changed = true;
    }
    if (changed) connectAll();
  }
  std::vector<std::shared_ptr<DispatcherPeerClient>> stale;
  {
    // Stale peers are moved out under the lock and stopped after it, for the same reason as in
    // removePeer.
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (auto it = peers_.begin(); it != peers_.end();) {
      if ((*it)->isStale()) {
        stale.push_back(std::move(*it));
        it = peers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& peer : stale) {
    printf("%s erasing connectionPoint: %s\n", "ZorvixNodeConnectionPointManager::loadFromJSON",
           peer->getUniqueID().c_str());
    stopPeer(peer);
  }
  return 0;
}

cJSON* ZorvixNodeConnectionPointManager::peersToJSON() const {
  cJSON* list = cJSON_CreateArray();
  for (const auto& peer : peers()) cJSON_AddItemToArray(list, peer->toJSON());
  return list;
}

cJSON* ZorvixNodeConnectionPointManager::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", managerType_.c_str());
  // The manager's own "phy" list is written empty; the addresses are inside the entries of the
  // peers.
  cJSON_AddItemToObject(json, "phy", cJSON_CreateArray());
  cJSON_AddItemToObject(json, "connectionPoint", peersToJSON());
  return json;
}

// ---- relaying ----------------------------------------------------------------------

FilterVerdict ZorvixNodeConnectionPointManager::masterFilter(DispatcherPeerClient& peer, TolkInternalMessage& message) {
  // Requests may go out as well as answers: GET, SET, DEL and UPDATE pass here, while
  // DispatcherPeerClient::peerFilter blocks them on the way in.
  switch (message.header.verb) {
    case VERB_RSP:
    case VERB_NOT:
    case VERB_ACK:
    case VERB_NAK:
    case VERB_GET:
    case VERB_SET:
    case VERB_DEL:
    case VERB_UPDATE:
      return FilterVerdict::passed();
    default:
      return FilterVerdict::blocked("commandTypeSupported");
  }
}

// Returns how many peers accepted the message, that is, whose sendMessage gave 0. With three
// peers, one of them the origin and the other two accepting, the result is 2.
int ZorvixNodeConnectionPointManager::forwardMasterToPeers(TolkInternalMessage& message) {
  const auto peers = this->peers();
  // This comes before markRelayed, so a message is not remembered as relayed when there was no
  // peer to offer it to.
  if (peers.empty()) return 0;
  // Once per message: a copy that comes round again (through a frame that
  // links back to this one) goes no further.
  if (!history_.markRelayed(message)) {
    zlog(LOG_DEBUG, "master->peer %s relayed before; not sent again\n", headerLine(message).c_str());
    return 0;
  }
  // This is null unless a peer link is handing the message in on this same thread, and null
  // matches no listed peer. The relay therefore has to run on the thread that called forward().
  const void* origin = PeerRelayOrigin::current();
  // The text is built once for the log line below, which prints at most 128 characters of it.
  const std::string text = message.toString();
  int sent = 0;
  for (const auto& peer : peers) {
    if (peer.get() == origin) continue;  // never back to the frame it came from
    const FilterVerdict verdict = masterFilter(*peer, message);
    if (verdict.pass) {
      printf("master->peer send %.128s \n", text.c_str());
      if (peer->sendMessage(message) == 0) ++sent;
      continue;
    }
    const std::string line = headerLine(message);
    if (!line.empty()) {
      printTimestamp();
      printf("master->peer filter blocked %s (rule:%s)\n", line.c_str(),
             verdict.rule.empty() ? "??" : verdict.rule.c_str());
    }
  }
  return sent;
}

// ---- configuration over the bus ---------------------------------------------------

void ZorvixNodeConnectionPointManager::setTrustedConfigurators(std::set<int> connIDs) {
  // The new set replaces the defaults and is not added to them. No lock guards it, so it should be
  // set before other threads ask about connIDs.
  trusted_ = std::move(connIDs);
}

bool ZorvixNodeConnectionPointManager::isTrustedConfigurator(int connID) const { return trusted_.count(connID) > 0; }

// Whether the requester is trusted is decided by the caller, and it matters for SET and DEL only;
// GET is answered for anyone. true means that the request was dealt with, which includes being
// refused. When the result is false, nothing has been added to the responses.
bool ZorvixNodeConnectionPointManager::handleConnectionPointRequest(
    TolkInternalMessage& message, std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
    bool requesterTrusted) {
  switch (message.header.verb) {
    case VERB_GET:
      return handleGet(message, responses);
    case VERB_SET:
      return handleSet(message, responses, requesterTrusted);
    case VERB_DEL:
      return handleDel(message, responses, requesterTrusted);
    default:
      return false;
  }
}

// true means that the request was refused and a STATUS_FORBIDDEN response was added, so the caller
// must stop there and change nothing.
bool ZorvixNodeConnectionPointManager::refuseUntrusted(TolkInternalMessage& message,
                                                       std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                                                       bool trusted) {
  if (trusted) return false;
  zlog(LOG_WARNING, "ZorvixNodeConnectionPointManager: %s from connID %d refused: not an owner of the peer list\n",
       verbText(message.header.verb), static_cast<int>(message.header.src));
  responses.push_back(std::make_unique<RSPMessage>(message, STATUS_FORBIDDEN));
  return true;
}

// Each recognised name gets a response of its own: asking for "connectionPoint" and
// "connectionPointManager" together gives two. Other names are passed over, and if none is
// recognised the result is false.
bool ZorvixNodeConnectionPointManager::handleGet(TolkInternalMessage& message,
                                                 std::vector<std::unique_ptr<TolkInternalMessage>>& responses) {
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(message.getBody(), "objectName");
  if (!cJSON_IsArray(names)) return false;
  bool answered = false;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (!cJSON_IsString(name)) continue;
    cJSON* param = nullptr;
    if (std::strcmp(name->valuestring, "connectionPoint") == 0) {
      param = cJSON_CreateObject();
      cJSON_AddItemToObject(param, "connectionPoint", peersToJSON());
    } else if (std::strcmp(name->valuestring, "connectionPointManager") == 0) {
      param = cJSON_CreateObject();
      cJSON* list = cJSON_AddArrayToObject(param, "connectionPointManager");
      cJSON_AddItemToArray(list, toJSON());
    } else {
      continue;
    }
    responses.push_back(std::make_unique<RSPMessage>(message, param));
    answered = true;
  }
  return answered;
}

bool ZorvixNodeConnectionPointManager::handleSet(TolkInternalMessage& message,
                                                 std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                                                 bool trusted) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  // A missing param ends here too, since cJSON finds no item in a null object. The trust check
  // comes after this test, so a SET about something else is left unhandled and not refused.
  if (!cJSON_GetObjectItemCaseSensitive(param, "DispatcherPeerManager") &&
      !cJSON_GetObjectItemCaseSensitive(param, "connectionPoint")) {
    return false;
  }
  if (refuseUntrusted(message, responses, trusted)) return true;
  if (loadFromJSON(param) != 0) return false;
  // loadFromJSON connects only after merging an entry; this call also starts listed links that are
  // down when the list was empty or absent.
  connectAll();
  save(true);
  return true;
}

// The names are collected first, then trust is checked, and only then are peers removed. A request
// that names no peer is therefore left unhandled and not refused, and a refused one has removed
// nothing.
bool ZorvixNodeConnectionPointManager::handleDel(TolkInternalMessage& message,
                                                 std::vector<std::unique_ptr<TolkInternalMessage>>& responses,
                                                 bool trusted) {
  const cJSON* body = message.getBody();
  const cJSON* base = cJSON_GetObjectItemCaseSensitive(body, "objectBase");
  // Tells whether a name without a prefix counts as a uniqueID. It is set by the objectBase or by
  // an earlier prefixed name in the same list: "connectionPoint.a" followed by "b" names both a
  // and b, but in the reverse order b is skipped and only a is named.
  bool plainItemsCount = false;
  if (cJSON_IsString(base)) {
    if (std::strcmp(base->valuestring, "connectionPoint") != 0) return false;
    plainItemsCount = true;
  }
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(body, "objectName");
  if (!cJSON_IsArray(names)) return false;
  static const std::string kBase = "connectionPoint";
  std::vector<std::string> named;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (!cJSON_IsString(name)) continue;
    const std::string item = name->valuestring;
    const size_t dot = item.find('.');
    std::string uniqueID;
    // The text before the first dot matches when it is a leading part of "connectionPoint", whole
    // or shortened, so "connectionPoint.7" and "conn.7" both give "7". A name such as "x.7" does
    // not match, and where plain names count it is kept whole.
    if (dot != std::string::npos && dot <= kBase.size() && kBase.compare(0, dot, item, 0, dot) == 0) {
      uniqueID = item.substr(dot + 1);
      plainItemsCount = true;
    } else if (plainItemsCount) {
      uniqueID = item;
    } else {
      continue;
    }
    named.push_back(uniqueID);
  }
  if (named.empty()) return false;
  if (refuseUntrusted(message, responses, trusted)) return true;
  bool removed = false;
  for (const auto& uniqueID : named) {
    if (removePeer(uniqueID)) removed = true;
  }
  // None of the names was in the list, so there is nothing to save and the request counts as not
  // handled. One match among several names is enough to save and return true.
  if (!removed) return false;
  save(true);
  return true;
}
