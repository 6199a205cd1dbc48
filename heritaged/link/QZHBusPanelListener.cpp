/*
 * Turns control panel packets into "route" bus commands and bus answers back into panel packets.
 * handleQZPacket answers a status request directly from the cache; for a switch, protect or salvo
 * it calls sendCommand, which stores the request under the command's id before sending.
 * handleTolkInternalCMD_RSP later takes that request out again to build a refusal or a salvo
 * answer, while handleRouteNotification reports changes through statusChanged. The two pending
 * maps mirror each other, one by id and one by age, and change together under mutex_.
 */
#include "heritaged/link/QZHBusPanelListener.h"

#include <memory>

#include "common/router/SalvoOperation.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "platform/Log.h"
#include "protoframework/AbstractThirdPartyTolkInternalClient.h"

namespace {

// Stands in the protect field when no protector is named. panelUserID never returns more than 254,
// so a real owner cannot be mistaken for it.
constexpr uint8_t kNoProtect = 255;
// One level per bit of the 32-bit lvl mask. The loops shift 1u by the level, so a larger value
// would make those shifts undefined.
constexpr int kLevels = 32;

// Only levels 0 to 31 fit in a panel packet; higher ones are cut off here.
uint32_t panelMask(const LevelMask& levels) { return static_cast<uint32_t>(levels.toUInt64() & 0xFFFFFFFFu); }

// The first protect the operations hold for `destination` (any destination
// when negative); false when none.
bool firstProtect(const std::vector<RouteOperation>& operations, int destination, ProtectStatusItem& item) {
  // Order decides: the first match in the first operation wins. Without a match, item is left as
  // it was, so callers must check the result before reading it.
  for (const RouteOperation& operation : operations) {
    for (const auto& protect : operation.expandProtects()) {
      if (destination < 0 || protect.destination == destination) {
        item = protect.item;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

QZHBusPanelListener::QZHBusPanelListener(QZConnectionPoint& point) : point_(point) {
  zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::QZHBusPanelListener, this=%p, ips=%p\n", static_cast<void*>(this),
               static_cast<void*>(&point));
}

// Examples: 17 stays 17, while 0, 255 and 300 all become 254.
uint8_t QZHBusPanelListener::panelUserID(uint32_t userID) {
  return userID >= 1 && userID <= 254 ? static_cast<uint8_t>(userID) : 254;
}

size_t QZHBusPanelListener::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

// Works on a copy, so the caller's packet keeps its own addresses. The result of sendPacket is not
// checked: an answer that cannot be sent is not repeated here.
void QZHBusPanelListener::send(const QZSwitchPacket& answer) {
  QZSwitchPacket packet = answer;
  packet.setDestination(0);
  packet.setSource(254);
  point_.sendPacket(packet);
}

void QZHBusPanelListener::handleQZPacket(const QZPacketList& packets) {
  for (const auto& packet : packets) {
    if (!packet) continue;
    const int code = packet->function();
    if (code == qz::DEVICE_LINK_MSG) {
      zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleQZPacket DEVICE_LINK_MSG\n");
      point_.relayQZPacket(*packet);
      continue;
    }
    // The function code alone is not enough: the fields read below exist only in a QZSwitchPacket,
    // so a packet of another type is skipped.
    const auto* request = dynamic_cast<const QZSwitchPacket*>(packet.get());
    if (request == nullptr) continue;
    switch (code) {
      case qz::VIRTUAL_STATUS_REQ:
        zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleQZPacket VIRTUAL_STATUS_REQ\n");
        answerStatus(*request);
        break;
      case qz::VIRTUAL_SWITCH_REQ: {
        // No level named is no take: an empty mask would read as every level.
        if (request->lvl == 0) break;
        RouteOperation take(request->out, LevelMask(static_cast<uint64_t>(request->lvl)), request->in,
                            (request->flg & 0x1) != 0);
        take.setUserID(request->source());
        sendCommand(*request, "take", take.toJSON());
        point_.relayQZPacket(*request);
        break;
      }
      case qz::VIRTUAL_PROTECT_REQ: {
        zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleQZPacket VIRTUAL_PROTECT_REQ\n");
        const char* key = nullptr;
        // Bit 0 asks for protection and bit 2 makes it a lock: flg 5 gives "lock", 1 gives "prot",
        // 0 gives "unprot". Bit 2 without bit 0, as in flg 4, gives no key and the request is
        // dropped.
        if (request->flg & 0x1) {
          key = (request->flg & 0x4) ? "lock" : "prot";
        } else if (request->flg == 0) {
          key = "unprot";
        }
        if (key == nullptr || request->lvl == 0) break;
        RouteOperation protect(request->out, LevelMask(static_cast<uint64_t>(request->lvl)));
        protect.setUserID(request->source());
        sendCommand(*request, key, protect.toJSON());
        break;
      }
      case qz::VIRTUAL_SALVO_REQ: {
        zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleQZPacket VIRTUAL_SALVO_REQ\n");
        SalvoOperation salvo;
        salvo.salvos.push_back(request->salvo);
        salvo.setUserID(request->source());
        sendCommand(*request, "salvo", salvo.toJSON());
        break;
      }
      default:
        break;
    }
  }
}

void QZHBusPanelListener::answerStatus(const QZSwitchPacket& request) {
  TolkaStatusCache* cache = point_.getStatusCache();
  const int out = request.out;
  std::vector<int> sources = cache != nullptr ? cache->getSources(out) : std::vector<int>();
  // Pads with -1 or cuts to exactly 32 entries, so indexing by level stays in bounds even without
  // a cache.
  sources.resize(kLevels, -1);
  struct Protect {
    bool present = false;
    ProtectStatusItem item;
    // Two absent protects are equal whatever their items hold; present ones must agree in both
    // state and owner.
    bool operator==(const Protect& o) const {
      return present == o.present && (!present || (item.state == o.item.state && item.owner == o.item.owner));
    }
  };
  Protect protects[kLevels];
  for (int level = 0; level < kLevels; ++level) {
    if (cache != nullptr) protects[level].present = cache->getProtect(out, level, protects[level].item);
  }
  // Holds the requested levels not yet answered. With lvl 0x7, sources 5, 5, 9 and no protects,
  // the first answer has mask 0x3 and leaves 0x4, and the second has mask 0x4.
  uint32_t left = request.lvl;
  for (int level = 0; level < kLevels; ++level) {
    if ((left & (1u << level)) == 0) continue;
    const int source = sources[level];
    const Protect& protect = protects[level];
    uint32_t mask = 0;
    // Lower levels are already answered or were not requested, so the search starts at level. That
    // level matches itself, so mask is never zero.
    for (int other = level; other < kLevels; ++other) {
      if ((left & (1u << other)) != 0 && sources[other] == source && protects[other] == protect) {
        mask |= 1u << other;
      }
    }
    uint8_t flg = 0;
    uint8_t prot = kNoProtect;
    if (protect.present && protect.item.state != ProtectStatusItem::kNotProtected) {
      // Uses the same bits as a protect request: 5 for locked, 1 for protected.
      flg = protect.item.state == ProtectStatusItem::kLocked ? 5 : 1;
      prot = panelUserID(protect.item.owner);
    }
    QZSwitchPacket answer;
    answer.setStatusResponse(true, out, source, mask, flg, prot);
    send(answer);
    left &= ~mask;
  }
}

void QZHBusPanelListener::sendCommand(const QZSwitchPacket& request, const char* key, cJSON* operation) {
  cJSON* body = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(body, key);
  // The array takes ownership of operation, so the caller must not free it.
  cJSON_AddItemToArray(list, operation);
  cJSON_AddNumberToObject(body, "userID", request.source());
  TolkInternalMessage command(VERB_CMD, "route", body);
  const std::string id = command.getUniqueID();
  {
    // The request is stored before the command goes out, because the answer arrives on another
    // thread and could otherwise find nothing to match.
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      // Orders only grow, so the first entry is the oldest. Its id is needed to erase from
      // pending_, so the byAge_ entry goes last.
      auto oldest = byAge_.begin();
      zorvix::zlog(LOG_WARNING, "QZHBusPanelListener: no answer to %s, dropped\n", oldest->second.c_str());
      pending_.erase(oldest->second);
      byAge_.erase(oldest);
    }
    const uint64_t order = nextOrder_++;
    pending_[id] = Pending{request, order};
    byAge_[order] = id;
  }
  if (request.function() == qz::VIRTUAL_SALVO_REQ) {
    zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleQZPacket sendCommands added: %s, this=%p\n", id.c_str(),
                 static_cast<void*>(this));
  }
  if (ITolkInternalClient* bus = point_.getBusClient()) bus->sendMessage(command);
}

// Finding and removing happen under one lock, so a request is handed out once; a repeated answer
// with the same id gets false.
bool QZHBusPanelListener::takePending(const std::string& id, QZSwitchPacket& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return false;
  request = found->second.request;
  byAge_.erase(found->second.order);
  pending_.erase(found);
  return true;
}

int QZHBusPanelListener::handleTolkInternalCMD_RSP(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  const cJSON* status = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
  if (!cJSON_IsNumber(status)) return 0;
  const std::string& id = message.getUniqueID();
  // A code no status code can be (out of range for a whole number) reads as
  // an unknown code.
  const double value = status->valuedouble;
  // The bounds keep the cast defined, and NaN fails both comparisons and becomes -1. A fraction is
  // cut off, so 200.5 counts as 200.
  const long long code = value > -1e15 && value < 1e15 ? static_cast<long long>(value) : -1;
  QZSwitchPacket request;
  if (code == 200) {
    // An id that is not pending belongs to no panel request, so the message is left alone.
    if (!takePending(id, request)) return 0;
    if (request.function() == qz::VIRTUAL_SALVO_REQ) {
      QZSwitchPacket answer;
      answer.setFunction(qz::VIRTUAL_SALVO_RSP);
      answer.contr = request.source();
      answer.salvo = request.salvo;
      answer.flg = 0;
      answer.prot = kNoProtect;
      send(answer);
    }
    return 1;
  }
  if (code != kRouteProtected) {
    zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleTolkInternalCMD_RSP, this=%p, uniqueID=%s, RspCode=%lld\n",
                 static_cast<void*>(this), id.c_str(), code);
    // Any other failure forgets the request without telling the panel, and the result is 0 even if
    // one was waiting.
    takePending(id, request);
    return 0;
  }
  zorvix::zlog(LOG_DEBUG, "QZHBusPanelListener::handleTolkInternalCMD_RSP, this=%p, uniqueID=%s\n",
               static_cast<void*>(this), id.c_str());
  if (!takePending(id, request)) return 0;
  ProtectStatusItem item;
  switch (request.function()) {
    case qz::VIRTUAL_PROTECT_REQ: {
      // A refused "lock" or "unprot" is also read from "prot". With no operations there, no packet
      // goes out, yet the message still counts as handled.
      const auto operations = readRouteOperationList(cJSON_GetObjectItemCaseSensitive(body, "prot"), "prot");
      if (operations.empty()) break;
      const uint8_t contr = firstProtect(operations, request.out, item) ? panelUserID(item.owner) : kNoProtect;
      QZSwitchPacket answer;
      answer.setProtectResponse(true, request.out, request.lvl, contr);
      send(answer);
      break;
    }
    case qz::VIRTUAL_SALVO_REQ: {
      const auto operations = readRouteOperationList(cJSON_GetObjectItemCaseSensitive(body, "take"), "take");
      QZSwitchPacket answer;
      answer.setFunction(qz::VIRTUAL_SALVO_RSP);
      answer.contr = request.source();
      answer.salvo = request.salvo;
      answer.flg = 1;
      // A salvo request names no destination, so -1 accepts a protect on any. Unlike the other two
      // kinds, this answer is sent even when the list is empty.
      answer.prot = firstProtect(operations, -1, item) ? panelUserID(item.owner) : kNoProtect;
      send(answer);
      break;
    }
    case qz::VIRTUAL_SWITCH_REQ: {
      const auto operations = readRouteOperationList(cJSON_GetObjectItemCaseSensitive(body, "take"), "take");
      if (operations.empty()) break;
      const uint8_t prot = firstProtect(operations, request.out, item) ? panelUserID(item.owner) : kNoProtect;
      TolkaStatusCache* cache = point_.getStatusCache();
      // One answer carries a single source, so the lowest requested level sets it and only levels
      // with the same source join the mask. With lvl 0x7 and sources 4, 9, 4, the answer has
      // source 4 and mask 0x5.
      int source = -1;
      uint32_t mask = 0;
      for (int level = 0; level < kLevels; ++level) {
        if ((request.lvl & (1u << level)) == 0) continue;
        const int current = cache != nullptr ? cache->getSource(request.out, level) : -1;
        if (mask == 0) {
          source = current;
          mask = 1u << level;
        } else if (current == source) {
          mask |= 1u << level;
        }
      }
      QZSwitchPacket answer;
      // The 1 marks a refusal; statusChanged passes 0 in the same place for a completed take.
      answer.setSwitchResponse(true, source, request.out, mask, 1, request.source(), prot);
      send(answer);
      break;
    }
    default:
      break;
  }
  return 1;
}

int QZHBusPanelListener::handleRouteNotification(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "userID");
  const int32_t userID = cJSON_IsNumber(user) ? user->valueint : 0;
  // One notification may hold several of these lists; they are reported in this fixed order, takes
  // first.
  for (const char* key : {"take", "prot", "lock", "unprot"}) {
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key);
    if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) continue;
    std::vector<RouteOperation> operations = readRouteOperationList(list, key);
    // The notification's userID replaces any id read with the operation, and becomes 0 when the
    // body has no number there.
    for (RouteOperation& operation : operations) operation.setUserID(userID);
    if (!operations.empty()) statusChanged(operations);
  }
  return 0;
}

void QZHBusPanelListener::statusChanged(const std::vector<RouteOperation>& operations) {
  for (const RouteOperation& operation : operations) {
    // An operation's takes are handed over as one batch that queuePackets consumes, while its
    // protects go out one by one through send.
    HBusPacketQueue switches;
    for (const auto& item : operation.expandSources()) {
      auto answer = std::make_unique<QZSwitchPacket>();
      answer->setSwitchResponse(true, item.source, item.destination, panelMask(item.levels), 0,
                                static_cast<uint8_t>(operation.userID), kNoProtect);
      // The batch does not pass through send, so the panel addresses must be set here.
      answer->setDestination(0);
      answer->setSource(254);
      switches.push_back(std::move(answer));
    }
    if (!switches.empty()) point_.queuePackets(switches);
    for (const auto& item : operation.expandProtects()) {
      // A removed protect is announced with the same kind of packet, carrying 255 in place of an
      // owner.
      const uint8_t contr =
          item.item.state != ProtectStatusItem::kNotProtected ? static_cast<uint8_t>(item.item.owner) : kNoProtect;
      QZSwitchPacket answer;
      answer.setProtectResponse(true, item.destination, panelMask(item.levels), contr);
      send(answer);
    }
  }
}
