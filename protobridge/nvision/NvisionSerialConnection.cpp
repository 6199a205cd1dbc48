/*
 * Serves NVISION controllers on a serial link by turning their frames into bus commands and
 * status-cache lookups. receive feeds decoder_, and dispatchPackets answers queries straight from
 * the cache, while takes and protects go through sendWithPending, which stores a PendingRequest
 * before the command leaves. That record leaves pending_ through an answer, an announcement, a
 * lost or unsent command, or its deadline, and sendResult then replies from the cache. Whichever
 * path removes the record under pendingMutex_ sends the reply after unlocking, so a request is not
 * answered twice. Level, source and destination lose getOffset() on the way in and regain it in
 * replies.
 */
#include "protobridge/nvision/NvisionSerialConnection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protobridge/nvision/NvisionRouter.h"

using zorvix::zlog;

namespace {

constexpr const char* kSerialLogType = "Nvision";
// Sent as the source when there is no cache or it returns a negative source. The offset is not
// added to it.
constexpr uint32_t kNoSerialSource = 0xFFFF;
// These three outcomes live in PendingRequest::results and are not put on the wire. sendResult
// tests for kSerialProtected alone; the other two both lead to a source status.
constexpr uint32_t kSerialNotDone = 255;
constexpr uint32_t kSerialDone = 0;
constexpr uint32_t kSerialProtected = 13;
constexpr uint32_t kNoValue = 65535;

// A request's levels: its own, or every level the protocol can name when
// the number names none of them.
LevelMask requestLevels(uint32_t level) {
  // A level of 32 or more selects all 32 levels. That includes a wire level below the offset,
  // because the unsigned subtraction wraps: 0 - 1 gives 4294967295.
  if (level < static_cast<uint32_t>(NvisionSerialConnection::kMaxLevels)) return LevelMask{level};
  return LevelMask(0xFFFFFFFFu, 0u);
}

bool inSerialRanges(const CacheDescription::RangeList& list, uint32_t value) {
  // Callers pass a wire number minus the offset, which wraps to a huge value when the wire number
  // is the smaller. Wire 3 with offset 5 gives 4294967294, which the INT32_MAX test rejects before
  // the cast could turn it into -2.
  return value <= static_cast<uint32_t>(INT32_MAX) && list.contains(static_cast<int32_t>(value));
}

void appendWord16(std::string& out, uint32_t value) {
  // Most significant byte first; bits above the low 16 are dropped. 0x0102 is appended as 01 02.
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

bool serialTakeHasProtect(const cJSON* body) {
  const cJSON* take = cJSON_GetObjectItemCaseSensitive(body, "take");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, take) {
    if (cJSON_IsObject(item) && cJSON_HasObjectItem(item, "protect")) return true;
  }
  return false;
}

uint32_t numberOr(const cJSON* item, uint32_t fallback) {
  // The range is tested before the cast because converting a double that does not fit uint32_t is
  // undefined. Fractions are cut off, so 2.7 gives 2.
  if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 4294967295.0) return fallback;
  return static_cast<uint32_t>(item->valuedouble);
}

// Whether an announced operation covers every level of `levels`: an
// operation without a level list covers them all.
bool coversLevels(const cJSON* operation, uint32_t level) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(operation, "level");
  if (list == nullptr) return true;
  const LevelMask wanted = requestLevels(level);
  // Every wanted level has to be in the list. With the list [0, 1, 2], a request for level 1 is
  // covered, while one for level 40 stands for all 32 levels and is not.
  for (uint32_t l : wanted.toLevelList()) {
    bool found = false;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
      if (numberOr(item, kNoValue) == l) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

NvisionSerialConnection::NvisionSerialConnection(ITolkInternalClient* busClient,
                                                 AbstractConnectionPointManager* manager)
    : NvisionPoint(kType, "Nvision serial", busClient, manager) {}

NvisionSerialConnection::~NvisionSerialConnection() { stopListening(); }

// ---- configuration ----

void NvisionSerialConnection::setClock(Timer::Clock clock) {
  clock_ = std::move(clock);
  // This puts the decoder back to its default time-out, so a period set by setDecoderTimeout
  // survives only if setClock was called first.
  decoder_.setTimeout(NvisionSerialStreamDecoder::kDefaultTimeoutMs, clock_);
}

void NvisionSerialConnection::setDecoderTimeout(long periodMs) { decoder_.setTimeout(periodMs, clock_); }

std::unique_ptr<ConnectedDevice> NvisionSerialConnection::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<NvisionSerialRouter>(details);
}

// ---- link ----

void NvisionSerialConnection::logTx(const std::string& text) { logPacket("TX", kSerialLogType, text); }

void NvisionSerialConnection::logRx(const std::string& text) { logPacket("RX", kSerialLogType, text); }

void NvisionSerialConnection::statusChanged(const std::vector<RouteOperation>&) {
  zlog(LOG_DEBUG, "%s entering ......\n",
       "virtual void NvisionSerialConnection::statusChanged(const std::vector<RouteOperation>&)");
}

bool NvisionSerialConnection::sendPacket(const NvisionSerialPacket& packet) {
  const std::string bytes = packet.encode();
  // encode returns an empty string for a packet without payload, which counts as a failed send
  // here.
  if (bytes.empty()) return false;
  return nvision_send(bytes);
}

void NvisionSerialConnection::receive(const uint8_t* bytes, size_t length) {
  // The dump is built only when a packet log exists. Logging and expiry come before the length
  // test, so an empty chunk still gives both a chance to run.
  if (getPacketLog() != nullptr) logRx(hexDump(bytes, length));
  expirePendingRequests();
  if (length == 0) return;
  decoder_.setName(getUniqueID());
  const std::vector<NvisionSerialPacket> packets = decoder_.decode(bytes, length);
  if (!packets.empty()) dispatchPackets(packets);
}

void NvisionSerialConnection::dispatchPackets(const std::vector<NvisionSerialPacket>& packets) {
  // In a request frame byte 2 is the level and bytes 7-8 are the first data word. With offset 1, a
  // query with level byte 03 and data 00 06 asks for level 2, destination 5.
  const uint32_t offset = getOffset();
  for (const NvisionSerialPacket& packet : packets) {
    switch (packet.command) {
      case nvisionserial::kTake: handleTake(packet); break;
      case nvisionserial::kSourceQuery: sendSourceStatus(packet.word16(7) - offset, packet.byte(2) - offset); break;
      case nvisionserial::kLock:
      case nvisionserial::kProtect:
      case nvisionserial::kUnprotect: handleProtect(packet); break;
      case nvisionserial::kProtectQuery:
        sendProtectStatus(packet.word16(7) - offset, packet.byte(2) - offset);
        break;
      case nvisionserial::kSourceStatus: handleSourceStatus(packet); break;
      default: sendPacket(NvisionSerialPacket::makeError(nvisionserial::kErrorUnsupported)); break;
    }
  }
}

// ---- requests ----

void NvisionSerialConnection::handleTake(const NvisionSerialPacket& packet) {
  const uint32_t offset = getOffset();
  const uint32_t level = packet.byte(2) - offset;
  const uint32_t source = packet.word16(7) - offset;
  const uint32_t destination = packet.word16(9) - offset;
  TolkaStatusCache* cache = getStatusCache();
  std::shared_ptr<const CacheDescription> description = cache ? cache->getDescription() : nullptr;
  // All three numbers must lie in the ranges the cache describes. Without a cache or a description
  // nothing can be checked, so the take is dropped too; in either case the controller gets no
  // reply and nothing is queued.
  if (!description || !inSerialRanges(description->destinationRanges, destination) ||
      !inSerialRanges(description->sourceRanges, source) || !inSerialRanges(description->levelRanges, level)) {
    zlog(LOG_INFO, "%s take (level %u, source %u, destination %u) out of range; dropped\n", getUniqueID().c_str(),
         level, source, destination);
    return;
  }
  RouteOperation operation(static_cast<int32_t>(destination), requestLevels(level), static_cast<int32_t>(source),
                           false);
  CMDMessage command(std::vector<RouteOperation>{operation}, "take", kUserID);
  PendingRequest request;
  request.kind = PendingRequest::kTake;
  request.destination = destination;
  request.level = level;
  // A take carries exactly one result from the start, because handleAnswer and sendResult read
  // results.front() without testing for an empty list. It stays "not done" unless an answer
  // changes it.
  request.results.assign(1, kSerialNotDone);
  sendWithPending(std::move(request), command);
}

void NvisionSerialConnection::handleProtect(const NvisionSerialPacket& packet) {
  const uint32_t offset = getOffset();
  const uint32_t level = packet.byte(2) - offset;
  const uint32_t destination = packet.word16(7) - offset;
  // Every request of this port acts as the bridge's NVISION user; none may
  // pass as the all-powerful user, whatever its header bytes say.
  RouteOperation operation(static_cast<int32_t>(destination), requestLevels(level));
  operation.setUserID(kUserID);
  const char* name = packet.command == nvisionserial::kProtect     ? "prot"
                     : packet.command == nvisionserial::kUnprotect ? "unprot"
                                                                   : "lock";
  CMDMessage command(std::vector<RouteOperation>{operation}, name, kUserID);
  // results stays empty here: sendResult looks at the kind first and does not read the results of
  // a protect.
  PendingRequest request;
  request.kind = PendingRequest::kProtect;
  request.destination = destination;
  request.level = level;
  sendWithPending(std::move(request), command);
}

void NvisionSerialConnection::handleSourceStatus(const NvisionSerialPacket& packet) {
  const uint32_t offset = getOffset();
  std::string status;
  // This is a reply frame, so the level sits at byte 4 instead of byte 2, with the source at 7-8
  // and the destination at 9-10. The followers get the destination first: with offset 1, level 3,
  // source 11 and destination 21 become 02 00 14 00 0A.
  status.push_back(static_cast<char>((packet.byte(4) - offset) & 0xFF));
  appendWord16(status, packet.word16(9) - offset);
  appendWord16(status, packet.word16(7) - offset);
  for (const std::shared_ptr<ConnectedDevice>& device : devices()) {
    // Devices that do not implement the follower interface give null here and are passed over.
    if (auto* follower = dynamic_cast<NvisionSourceStatusFollower*>(device.get())) {
      follower->nvisionSourceStatus(status);
    }
  }
}

void NvisionSerialConnection::sendSourceStatus(uint32_t destination, uint32_t level) {
  // The numbers are unsigned, so this one test also catches those that wrapped below zero when the
  // offset was taken off.
  if (destination >= static_cast<uint32_t>(kMaxDestinations) || level >= static_cast<uint32_t>(kMaxLevels)) {
    sendPacket(NvisionSerialPacket::makeError(nvisionserial::kErrorRange));
    return;
  }
  TolkaStatusCache* cache = getStatusCache();
  const int source = cache ? cache->getSource(static_cast<int32_t>(destination), static_cast<int32_t>(level)) : -1;
  const uint32_t offset = getOffset();
  NvisionSerialPacket reply;
  reply.kind = NvisionSerialPacket::kReply;
  reply.payload.push_back(static_cast<char>((level + offset) & 0xFF));
  // N is 5: the command byte plus two 16-bit words, source then destination. The level in front of
  // it is not counted.
  reply.payload.push_back(5);
  reply.payload.push_back(static_cast<char>(nvisionserial::kSourceStatus));
  appendWord16(reply.payload, source < 0 ? kNoSerialSource : static_cast<uint32_t>(source) + offset);
  appendWord16(reply.payload, destination + offset);
  sendPacket(reply);
}

void NvisionSerialConnection::sendProtectStatus(uint32_t destination, uint32_t level) {
  if (destination >= static_cast<uint32_t>(kMaxDestinations) || level >= static_cast<uint32_t>(kMaxLevels)) {
    sendPacket(NvisionSerialPacket::makeError(nvisionserial::kErrorRange));
    return;
  }
  TolkaStatusCache* cache = getStatusCache();
  ProtectStatusItem item;
  const bool known =
      cache && cache->getProtect(static_cast<int32_t>(destination), static_cast<int32_t>(level), item);
  // Without a cache entry the destination is reported as unprotected. That also keeps item.owner
  // from being read unless getProtect has succeeded.
  const int32_t state = known ? item.state : ProtectStatusItem::kNotProtected;
  const uint32_t offset = getOffset();
  NvisionSerialPacket reply;
  reply.kind = NvisionSerialPacket::kReply;
  reply.payload.push_back(static_cast<char>((level + offset) & 0xFF));
  if (state == ProtectStatusItem::kProtected || state == ProtectStatusItem::kLocked) {
    reply.payload.push_back(5);
    reply.payload.push_back(static_cast<char>(state == ProtectStatusItem::kProtected
                                                  ? nvisionserial::kProtectedStatus
                                                  : nvisionserial::kLockedStatus));
    appendWord16(reply.payload, (destination & 0xFFFF) + offset);
    // The owner is a user number, so unlike level and destination it goes out without the offset.
    appendWord16(reply.payload, item.owner);
  } else {
    reply.payload.push_back(3);
    reply.payload.push_back(static_cast<char>(nvisionserial::kUnprotectedStatus));
    appendWord16(reply.payload, (destination & 0xFFFF) + offset);
  }
  sendPacket(reply);
}

// ---- waiting requests ----

size_t NvisionSerialConnection::pendingCount() const {
  std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
  return pending_.size();
}

bool NvisionSerialConnection::sendWithPending(PendingRequest request, TolkInternalMessage& command) {
  // With no bus client the request is neither recorded nor answered.
  if (getBusClient() == nullptr) return false;
  // Requests past their deadline are cleared first, so they do not use up places under
  // kMaxPending.
  expirePendingRequests();
  const char* what = request.kind == PendingRequest::kTake ? "take" : "protect";
  // The command's ID is the key by which handleAnswer and settleUnanswered find this request
  // again.
  request.messageId = command.getUniqueID();
  request.deadlineMs = nowMs() + pendingTimeoutMs_.load();
  {
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    if (pending_.size() >= kMaxPending) {
      zlog(LOG_WARNING, "%s: %zu requests wait for the route controller; dropped\n", getUniqueID().c_str(),
           pending_.size());
      return false;
    }
    // Recorded before the command goes: its answer may come at once.
    pending_.push_back(std::move(request));
  }
  // A command that was not sent, or whose answer can no longer come, is
  // answered at once with what it has.
  const std::string id = command.getUniqueID();
  const bool sent = sendRouteCommand(command, what, RouteAnswers::Kind::kAnswered,
                                     [this, id](const RouteAnswers::Outcome& outcome) {
                                       if (outcome.lost()) settleUnanswered(id);
                                     });
  if (!sent) settleUnanswered(id);
  return sent;
}

void NvisionSerialConnection::settleUnanswered(const std::string& messageId) {
  std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingRequest& p) { return p.messageId == messageId; });
  if (it == pending_.end()) return;
  // The record is moved out and erased under the lock, then answered without it. A competing
  // answer or expiry no longer finds it, and a slow send does not hold up the other thread.
  PendingRequest done = std::move(*it);
  pending_.erase(it);
  lock.unlock();
  sendResult(done);
}

void NvisionSerialConnection::sendResult(const PendingRequest& request) {
  // A protect is reported from the cache whatever its outcome was. The kind must be tested before
  // results.front(), which would be undefined on a protect's empty list.
  if (request.kind == PendingRequest::kProtect) {
    sendProtectStatus(request.destination, request.level);
  } else if (request.results.front() == kSerialProtected) {
    sendProtectStatus(request.destination, request.level);
  } else {
    // Done, or not: the source the destination holds now says which.
    sendSourceStatus(request.destination, request.level);
  }
}

void NvisionSerialConnection::handleTolkResponse(TolkInternalMessage& message) {
  // Expiry runs first, so an answer that arrives at or after its request's deadline finds the
  // record gone and causes no second reply.
  expirePendingRequests();
  if (message.getVerb() == VERB_CMDRSP) {
    handleAnswer(message);
  } else if (message.getVerb() == VERB_CMDNOT) {
    handleAnnouncement(message);
  }
}

bool NvisionSerialConnection::handleAnswer(TolkInternalMessage& message) {
  const cJSON* body = message.getBody();
  if (!cJSON_IsObject(body)) return false;
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
  const int status = cJSON_IsNumber(code) ? toStatusCode(code->valueint) : 0;
  std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
  // Answers to commands that did not come from this list match no ID and are ignored.
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingRequest& p) { return p.messageId == message.getUniqueID(); });
  if (it == pending_.end()) return false;
  if (status == STATUS_OK) {
    // A protect waits for the route controller's announcement.
    if (it->kind == PendingRequest::kProtect) return true;
    it->results.front() = kSerialDone;
  } else if (it->kind == PendingRequest::kTake) {
    // A failed take counts as refused for a protect only if one of its "take" entries has a
    // "protect" member. Otherwise it stays "not done" and is answered with the source status.
    if (serialTakeHasProtect(body)) it->results.front() = kSerialProtected;
  } else if (status == STATUS_ROUTE_PROTECTED) {
    it->results.push_back(kSerialProtected);
  }
  PendingRequest done = std::move(*it);
  pending_.erase(it);
  lock.unlock();
  sendResult(done);
  return true;
}

void NvisionSerialConnection::handleAnnouncement(TolkInternalMessage& message) {
  // A cheap way out before the body is parsed. The lock is released again in between, so the
  // search below must cope with a list that has since become empty.
  if (pendingCount() == 0 || message.getPath() != "route") return;
  const cJSON* body = message.getBody();
  if (!cJSON_IsObject(body)) return;
  const cJSON* list = nullptr;
  // The first of the three keys present is used, and from it the first operation and that
  // operation's first protect entry, whose element 0 is the destination.
  for (const char* key : {"prot", "lock", "unprot"}) {
    list = cJSON_GetObjectItemCaseSensitive(body, key);
    if (list != nullptr) break;
  }
  const cJSON* operation = cJSON_IsArray(list) ? cJSON_GetArrayItem(list, 0) : nullptr;
  const cJSON* protects = cJSON_GetObjectItemCaseSensitive(operation, "protect");
  const cJSON* entry = cJSON_IsArray(protects) ? cJSON_GetArrayItem(protects, 0) : nullptr;
  const uint32_t destination = numberOr(cJSON_IsArray(entry) ? cJSON_GetArrayItem(entry, 0) : nullptr, kNoValue);
  const uint32_t user = numberOr(cJSON_GetObjectItemCaseSensitive(body, "userID"), kNoValue);
  // Announcements caused by other users do not settle a request of this link. A missing userID
  // becomes 65535, which differs from 259 and is ignored as well.
  if (operation == nullptr || user != static_cast<uint32_t>(kUserID)) return;
  std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
  // The search starts at the oldest request and settles one per announcement, so of two protects
  // waiting for the same destination the earlier is answered first.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRequest& p) {
    return p.kind == PendingRequest::kProtect && p.destination == destination && coversLevels(operation, p.level);
  });
  if (it == pending_.end()) return;
  PendingRequest done = std::move(*it);
  done.results.push_back(kSerialDone);
  pending_.erase(it);
  lock.unlock();
  sendResult(done);
}

void NvisionSerialConnection::expirePendingRequests() {
  // Expired requests are collected under the lock and answered after it is released, so the sends
  // do not block the other thread.
  std::vector<PendingRequest> expired;
  {
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    if (pending_.empty()) return;
    const long long now = nowMs();
    for (auto it = pending_.begin(); it != pending_.end();) {
      // A request expires at its deadline, not after it: one recorded at 1000 ms with the default
      // time-out is kept at 130999 and given up at 131000. The whole list is walked, as deadlines
      // need not be in order once the time-out setting changes.
      if (now < it->deadlineMs) {
        ++it;
        continue;
      }
      zlog(LOG_WARNING, "%s: request for destination %u unanswered by the route controller; given up\n",
           getUniqueID().c_str(), it->destination);
      expired.push_back(std::move(*it));
      it = pending_.erase(it);
    }
  }
  for (const PendingRequest& request : expired) sendResult(request);
}

// ---- client side ----

bool NvisionSerialConnection::sendTakeRequest(uint32_t output, uint32_t input, uint32_t level) {
  NvisionSerialPacket request;
  request.kind = NvisionSerialPacket::kRequest;
  // encode writes headerB as byte 2 of a request, which is where a router reads the level. Output
  // 5, input 10, level 1 goes out as FF FE 01 F0 00 05 50 00 0A 00 05 53.
  request.headerB = static_cast<uint8_t>(level & 0xFF);
  request.command = nvisionserial::kTake;
  request.payload.push_back(5);
  request.payload.push_back(static_cast<char>(nvisionserial::kTake));
  appendWord16(request.payload, input);
  appendWord16(request.payload, output);
  return sendPacket(request);
}
