/*
 * Answers NVISION requests from the status cache or by sending commands to the route controller.
 * Received bytes pass through the decoder to dispatchPackets, which picks a handler by request
 * type. Status and description queries are answered at once, while takes and protects wait in
 * pending_ until handleTolkResponse, a failed send or a timeout settles their commands. Wire
 * numbers include the link's offset: handlers subtract it on the way in and add it back in
 * replies. pending_ is shared between threads under pendingMutex_, and finished requests are taken
 * out of it before their reply is sent.
 */
#include "protobridge/nvision/NvisionEthernetConnection.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/AbstractConnectionPointManager.h"
#include "platform/Log.h"
#include "protoframework/BigEndianWords.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protobridge/nvision/NvisionRouter.h"

using zorvix::zlog;

namespace {

// Passed to settle in place of a real status when a command was not sent or got no answer; on the
// wire it becomes a result word, not this value.
constexpr int kStatusNoAnswer = -1;
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr const char* kLogType = "Nvision";

// A take or protect entry's levels: its own level, or every level a mask of
// the protocol can name when the number names none of them.
LevelMask entryLevels(uint32_t level) {
  // The level has already had the offset taken off. With offset 4, a wire level of 2 wraps to
  // 0xFFFFFFFE and so selects the wide mask.
  if (level < static_cast<uint32_t>(NvisionEthernetConnection::kMaxLevels)) return LevelMask{level};
  return LevelMask(0xFFFFFFFFu, 0u);
}

// The limit is tested before the cast because the numbers are unsigned differences: wire number 3
// with offset 5 wraps to 0xFFFFFFFE, which would turn into a negative number and not a large one.
bool inRanges(const CacheDescription::RangeList& list, uint32_t value) {
  return value <= static_cast<uint32_t>(INT32_MAX) && list.contains(static_cast<int32_t>(value));
}

bool fitsBus(uint32_t value) { return value <= static_cast<uint32_t>(INT32_MAX); }

// Payload bytes of the status groups of one destination.
uint64_t statusGroupBytes(uint32_t mode) {
  // Must agree with the words sendStatus appends: a zero and the source in modes 0 and 1, plus
  // protect code and owner in mode 2.
  if (mode == 0 || mode == 1) return 8;
  if (mode == 2) return 16;
  return 0;
}

// The protocol's protect code of a cache protect state.
uint32_t protectCode(int32_t state) {
  // The codes match the mode words handleProtect accepts, where 1 locks and 2 protects.
  if (state == ProtectStatusItem::kProtected) return 2;
  if (state == ProtectStatusItem::kLocked) return 1;
  return 0;
}

// Lets settle tell a take refused because of a protect from one that failed for another reason. A
// body without a take list gives false, since the loop then has no items.
bool takeListHasProtect(const cJSON* body) {
  const cJSON* take = cJSON_GetObjectItemCaseSensitive(body, "take");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, take) {
    if (cJSON_IsObject(item) && cJSON_HasObjectItem(item, "protect")) return true;
  }
  return false;
}

}  // namespace

NvisionEthernetConnection::NvisionEthernetConnection(ITolkInternalClient* busClient,
                                                     AbstractConnectionPointManager* manager)
    : NvisionPoint(kType, "Nvision eth", busClient, manager) {}

NvisionEthernetConnection::~NvisionEthernetConnection() {
  stopListening();
  // Named with its class because a virtual call from a destructor does not reach a derived
  // override; the derived part, with its socket, is already gone.
  if (isConnected()) NvisionEthernetConnection::disconnect();
}

// ---- configuration ----

void NvisionEthernetConnection::setClock(Timer::Clock clock) {
  // The clock is kept so that setDecoderTimeout can pass it on again. This call also puts the
  // decoder back to the default timeout, so a special timeout has to be set after the clock.
  clock_ = std::move(clock);
  decoder_.setTimeout(NvisionStreamDecoder::kDefaultTimeoutMs, clock_);
}

void NvisionEthernetConnection::setDecoderTimeout(long periodMs) { decoder_.setTimeout(periodMs, clock_); }

std::unique_ptr<ConnectedDevice> NvisionEthernetConnection::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<NvisionEthernetRouter>(details);
}

// ---- link ----

void NvisionEthernetConnection::disconnect() {
  ThirdPartyConnectionPoint::setConnected(false);
  // An outgoing link stays in place and can connect again; a server-side point has no further use
  // once its controller is gone.
  if (isServerConnectionPoint()) {
    setDeletable(true);
    markForDeletion(1);
  }
}

void NvisionEthernetConnection::logTx(const std::string& text) { logPacket("TX", kLogType, text); }

void NvisionEthernetConnection::logRx(const std::string& text) { logPacket("RX", kLogType, text); }

// Route changes are not pushed to the far end, which learns the state through its own status
// queries.
void NvisionEthernetConnection::statusChanged(const std::vector<RouteOperation>&) {
  zlog(LOG_DEBUG, "%s entering ......\n",
       "virtual void NvisionEthernetConnection::statusChanged(const std::vector<RouteOperation>&)");
}

bool NvisionEthernetConnection::sendPacket(const NvisionPacket& packet) {
  const std::string bytes = packet.encode();
  // An empty encoding means there is no frame to send, and the caller sees the same false as for a
  // failed send.
  if (bytes.empty()) return false;
  return nvision_send(bytes);
}

void NvisionEthernetConnection::receive(const uint8_t* bytes, size_t length) {
  // The hex dump is built only when there is a log to take it, which spares the work on each read.
  if (getPacketLog() != nullptr) logRx(hexDump(bytes, length));
  // Runs before the length test, so even an empty read lets overdue requests be answered.
  expirePendingRequests();
  if (length == 0) return;
  decoder_.setName(getUniqueID());
  const std::vector<NvisionPacket> packets = decoder_.decode(bytes, length);
  if (!packets.empty()) dispatchPackets(packets);
}

void NvisionEthernetConnection::dispatchPackets(const std::vector<NvisionPacket>& packets) {
  for (const NvisionPacket& packet : packets) {
    // The next request this end sends as a client follows the last id heard.
    messageId_ = packet.id;
    switch (packet.type) {
      case nvision::kTake: handleTake(packet); break;
      case nvision::kProtect: handleProtect(packet); break;
      case nvision::kStatus: handleStatusQuery(packet); break;
      case nvision::kDescription: handleDescriptionQuery(packet); break;
      case nvision::kShortStatus: handleShortStatusQuery(packet); break;
      case nvision::kUnsupported60:
      // These two types get an error reply, unlike unknown types, which fall to the default case
      // and are dropped silently.
      case nvision::kUnsupported5000: handleUnsupported(packet); break;
      case nvision::kMachineControlTake: handleMachineControlTake(packet); break;
      default:
        // A take reply is known by its reply word, not by its type, so it can be told apart only
        // after the request types have been ruled out.
        if (packet.replyWord == nvision::kTakeReply) handleTakeReply(packet);
        break;
    }
  }
}

// Handlers call this before reading words, first for the fixed part and then for the length that a
// count word implies. A short packet is logged and gets no reply.
bool NvisionEthernetConnection::hasPayload(const NvisionPacket& packet, uint64_t words) const {
  if (packet.hasWords(words)) return true;
  zlog(LOG_WARNING, "%s request 0x%x id %u: %zu payload bytes, %" PRIu64 " needed; dropped\n",
       getUniqueID().c_str(), packet.type, packet.id, packet.payload.size(), words * 4);
  return false;
}

// ---- requests ----

void NvisionEthernetConnection::handleTake(const NvisionPacket& packet) {
  // The first test makes the count word readable for the second. The product is 64-bit because a
  // count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass. It also bounds the count used
  // by reserve below.
  if (!hasPayload(packet, 1) || !hasPayload(packet, 1 + uint64_t{packet.word(0)} * 4)) return;
  const uint32_t count = packet.word(0);
  if (count == 0) return;
  TolkaStatusCache* cache = getStatusCache();
  std::shared_ptr<const CacheDescription> description = cache ? cache->getDescription() : nullptr;
  if (!description) {
    zlog(LOG_WARNING, "%s take id %u: no system description yet; dropped\n", getUniqueID().c_str(), packet.id);
    return;
  }
  const uint32_t offset = getOffset();
  std::vector<RouteOperation> operations;
  operations.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries of 16 bytes follow the 4-byte count, so entry 1 starts at byte 20. Its level, source
    // and destination are at 20, 28 and 32; the word at 24 is not used here.
    const size_t at = 4 + 16 * size_t{i};
    const uint32_t level = packet.word(at) - offset;
    const uint32_t source = packet.word(at + 8) - offset;
    const uint32_t destination = packet.word(at + 12) - offset;
    // One entry out of range drops the whole take without a reply, so no part of it reaches the
    // route controller.
    if (!inRanges(description->destinationRanges, destination) || !inRanges(description->sourceRanges, source) ||
        !inRanges(description->levelRanges, level)) {
      zlog(LOG_INFO, "%s take id %u: entry %u (level %u, source %u, destination %u) out of range; dropped\n",
           getUniqueID().c_str(), packet.id, i, level, source, destination);
      return;
    }
    operations.emplace_back(static_cast<int32_t>(destination), entryLevels(level), static_cast<int32_t>(source),
                            false);
    operations.back().setUserID(kUserID);
  }
  // All entries travel in one command, so a single answer settles the whole request.
  CMDMessage command(operations, "take", kUserID);
  PendingRequest request;
  request.kind = PendingRequest::kTake;
  request.requestId = packet.id;
  // One result per entry, starting as not done; settle overwrites them when the answer says
  // otherwise, and a timeout leaves them as they are.
  request.results.assign(count, nvision::kNotDone);
  sendWithPending(std::move(request), {&command});
}

void NvisionEthernetConnection::handleProtect(const NvisionPacket& packet) {
  if (!hasPayload(packet, 1) || !hasPayload(packet, 1 + uint64_t{packet.word(0)} * 4)) return;
  const uint32_t count = packet.word(0);
  const uint32_t offset = getOffset();
  std::vector<CMDMessage> commands;
  commands.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The entry size is that of a take, but here the destination is the second word and the mode
    // the third.
    const size_t at = 4 + 16 * size_t{i};
    const uint32_t level = packet.word(at) - offset;
    const uint32_t destination = packet.word(at + 4) - offset;
    const uint32_t mode = packet.word(at + 8);
    const char* name = nullptr;
    if (mode == 0 || mode == 16) name = "unprot";
    if (mode == 1) name = "lock";
    if (mode == 2) name = "prot";
    // An unknown mode skips just this entry; it produces no command and so no result in the reply.
    if (name == nullptr) continue;
    if (!fitsBus(destination)) {
      zlog(LOG_INFO, "%s protect id %u: destination %u skipped\n", getUniqueID().c_str(), packet.id, destination);
      continue;
    }
    RouteOperation operation(static_cast<int32_t>(destination), entryLevels(level));
    operation.setUserID(kUserID);
    // Each usable entry becomes a command with its own message id, so the route controller can
    // accept one and refuse another.
    commands.emplace_back(std::vector<RouteOperation>{operation}, name, kUserID);
  }
  // When no entry was usable, nothing is recorded and no reply goes out.
  if (commands.empty()) return;
  PendingRequest request;
  request.kind = PendingRequest::kProtect;
  request.requestId = packet.id;
  std::vector<TolkInternalMessage*> messages;
  // Pointers are taken after the list is complete, because growth of the vector could move the
  // commands.
  for (CMDMessage& command : commands) messages.push_back(&command);
  sendWithPending(std::move(request), std::move(messages));
}

void NvisionEthernetConnection::handleStatusQuery(const NvisionPacket& packet) {
  if (!hasPayload(packet, 4)) return;
  const uint32_t offset = getOffset();
  // The request holds mode, level, first destination and count, in that order.
  sendStatus(packet.word(8) - offset, packet.word(12), packet.word(4) - offset, packet.word(0), packet.id,
             nvision::kStatusReply);
}

void NvisionEthernetConnection::handleShortStatusQuery(const NvisionPacket& packet) {
  if (!hasPayload(packet, 3)) return;
  const uint32_t offset = getOffset();
  // The short form has no mode word: level, first destination and count, answered as mode 0 under
  // its own reply word.
  sendStatus(packet.word(4) - offset, packet.word(8), packet.word(0) - offset, 0, packet.id,
             nvision::kShortStatusReply);
}

void NvisionEthernetConnection::sendStatus(uint32_t first, uint32_t count, uint32_t level, uint32_t mode,
                                           uint32_t requestId, uint32_t replyWord) {
  // A wire number below the offset has wrapped to a huge value by now, so this one test refuses it
  // as well as numbers that are too high.
  if (first >= static_cast<uint32_t>(kMaxDestinations)) {
    sendPacket(NvisionPacket::makeError(requestId, nvision::kErrorFirstDestination));
    return;
  }
  if (level >= static_cast<uint32_t>(kMaxLevels)) {
    sendPacket(NvisionPacket::makeError(requestId, nvision::kErrorLevel));
    return;
  }
  // Sized before anything is built: the count is the controller's word.
  const uint64_t size = 16 + (mode != 0 ? 4 : 0) + uint64_t{count} * statusGroupBytes(mode);
  // The 16 bytes are request id, level, first destination and count. Ten destinations in mode 2
  // need 16 + 4 + 10 * 16 = 180 bytes.
  if (size > nvision::kMaxPayload) {
    zlog(LOG_INFO, "%s status id %u: %u destinations do not fit one reply; not answered\n", getUniqueID().c_str(),
         requestId, count);
    return;
  }
  const uint32_t offset = getOffset();
  std::string payload;
  payload.reserve(size);
  appendUint32BE(payload, requestId);
  if (mode != 0) appendUint32BE(payload, mode);
  // The offset goes back on, so the controller reads its own numbering.
  appendUint32BE(payload, level + offset);
  appendUint32BE(payload, first + offset);
  appendUint32BE(payload, count);
  TolkaStatusCache* cache = getStatusCache();
  // Other modes get the header words alone. Their count adds nothing to the size checked above, so
  // it may be huge and must not drive the loop.
  if (statusGroupBytes(mode) != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t destination = static_cast<int32_t>(first + i);
      const int source = cache ? cache->getSource(destination, static_cast<int32_t>(level)) : -1;
      appendUint32BE(payload, 0);
      // The no-source value is sent without the offset; adding it would wrap the value into an
      // ordinary source number.
      appendUint32BE(payload, source < 0 ? kNoSource : static_cast<uint32_t>(source) + offset);
      if (mode == 2) {
        ProtectStatusItem item;
        const bool known = cache && cache->getProtect(destination, static_cast<int32_t>(level), item);
        // An entry the cache does not know is reported as unprotected with owner 0.
        appendUint32BE(payload, known ? protectCode(item.state) : 0);
        appendUint32BE(payload, known ? item.owner : 0);
      }
    }
  }
  NvisionPacket reply;
  if (NvisionPacket::makeReply(replyWord, requestId, std::move(payload), reply)) sendPacket(reply);
}

void NvisionEthernetConnection::handleDescriptionQuery(const NvisionPacket& packet) {
  TolkaStatusCache* cache = getStatusCache();
  std::shared_ptr<const CacheDescription> description = cache ? cache->getDescription() : nullptr;
  // Without a description the query is still answered, with zero levels.
  const CacheDescription empty;
  const CacheDescription& d = description ? *description : empty;
  // Counted before anything is built: a range may span billions of levels.
  uint64_t levels = 0;
  for (const auto& range : d.levelRanges.ranges) {
    // Ranges include both ends, so 0 to 3 is 4 levels. The 64-bit sum keeps a range that spans the
    // full int32 from overflowing, and reversed ranges add nothing, just as the loop below skips
    // them.
    if (range.first <= range.second) levels += uint64_t(int64_t{range.second} - range.first + 1);
  }
  // Request id and level count take 8 bytes and each level eight words, so 4 levels need 8 + 4 *
  // 32 = 136 bytes.
  if (8 + levels * 32 > nvision::kMaxPayload) {
    zlog(LOG_INFO, "%s description id %u: %" PRIu64 " levels do not fit one reply; not answered\n",
         getUniqueID().c_str(), packet.id, levels);
    return;
  }
  // Gives 0 for an empty list, so the reply then carries just the offset as the highest number.
  auto highest = [](const CacheDescription::RangeList& list) {
    int32_t last = 0;
    for (const auto& range : list.ranges) last = std::max(last, range.second);
    return static_cast<uint32_t>(last);
  };
  const uint32_t offset = getOffset();
  const uint32_t highestSource = highest(d.sourceRanges) + offset;
  const uint32_t highestDestination = highest(d.destinationRanges) + offset;
  std::string payload;
  appendUint32BE(payload, packet.id);
  appendUint32BE(payload, static_cast<uint32_t>(levels));
  for (const auto& range : d.levelRanges.ranges) {
    // The 64-bit counter can pass INT32_MAX, which a range may end on; a 32-bit one would overflow
    // there.
    for (int64_t level = range.first; level <= range.second; ++level) {
      for (uint32_t value : {static_cast<uint32_t>(level) + offset, 6u, 0u, highestSource, 0u, 0u,
                             highestDestination, 0u}) {
        appendUint32BE(payload, value);
      }
    }
  }
  NvisionPacket reply;
  if (NvisionPacket::makeReply(nvision::kDescriptionReply, packet.id, std::move(payload), reply)) sendPacket(reply);
}

void NvisionEthernetConnection::handleMachineControlTake(const NvisionPacket& packet) {
  if (!hasPayload(packet, 1)) return;
  // Another layout of this request: its words cannot be read as this one.
  if (packet.word(0) != 0) {
    handleUnsupported(packet);
    return;
  }
  if (!hasPayload(packet, 3) || !hasPayload(packet, 3 + uint64_t{packet.word(8)} * 4)) return;
  const uint32_t offset = getOffset();
  // One level word serves the whole request, unlike a take, where each entry has its own.
  const LevelMask levels = entryLevels(packet.word(4) - offset);
  const uint32_t count = packet.word(8);
  std::vector<RouteOperation> operations;
  for (uint32_t i = 0; i < count; ++i) {
    // The entries start after three words, so entry 0 is at byte 12 and entry 1 at byte 28.
    const size_t at = 12 + 16 * size_t{i};
    const uint32_t destination = packet.word(at + 4) - offset;
    const uint32_t source = packet.word(at + 8) - offset;
    // A number that does not fit skips its own entry and the rest go ahead, whereas handleTake
    // drops the whole request.
    if (!fitsBus(destination) || !fitsBus(source)) {
      zlog(LOG_INFO, "%s machine-control take id %u: entry %u skipped\n", getUniqueID().c_str(), packet.id, i);
      continue;
    }
    operations.emplace_back(static_cast<int32_t>(destination), levels, static_cast<int32_t>(source),
                            packet.word(at + 12) == 0);
    operations.back().setUserID(kUserID);
  }
  if (operations.empty()) return;
  // The request has no reply: a take not made is only logged.
  CMDMessage command(operations, "take", kUserID);
  sendRouteCommand(command, "machine-control take", RouteAnswers::Kind::kAnswered);
}

void NvisionEthernetConnection::handleUnsupported(const NvisionPacket& packet) {
  sendPacket(NvisionPacket::makeError(packet.id, nvision::kErrorUnsupported));
}

void NvisionEthernetConnection::handleTakeReply(const NvisionPacket& packet) {
  // The payload is handed on as received, with request id and offset still in it.
  offerTakeReply(packet.payload);
  // A UDP link's answers come in on a server port: the manager hands them on.
  if (auto* follower = dynamic_cast<NvisionTakeReplyFollower*>(getManager()))
    follower->nvisionTakeReply(packet.payload);
}

void NvisionEthernetConnection::offerTakeReply(const std::string& payload) {
  for (const std::shared_ptr<ConnectedDevice>& device : devices()) {
    if (auto* follower = dynamic_cast<NvisionTakeReplyFollower*>(device.get())) follower->nvisionTakeReply(payload);
  }
}

// ---- waiting requests ----

size_t NvisionEthernetConnection::pendingCount() const {
  std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
  return pending_.size();
}

// Records the request, then sends its commands. False means nothing was recorded or sent and no
// reply will follow; true covers commands that failed to send, since those are settled here.
bool NvisionEthernetConnection::sendWithPending(PendingRequest request, std::vector<TolkInternalMessage*> commands) {
  if (getBusClient() == nullptr) return false;
  // Clears overdue requests first, so they do not use up places counted against kMaxPending.
  expirePendingRequests();
  // Copied now because the request is moved into the list before the kind is needed again.
  const PendingRequest::Kind kind = request.kind;
  for (TolkInternalMessage* command : commands) request.messageIds.push_back(command->getUniqueID());
  request.deadlineMs = nowMs() + pendingTimeoutMs_.load();
  {
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    if (pending_.size() >= kMaxPending) {
      zlog(LOG_WARNING, "%s request id %u: %zu requests wait for the route controller; dropped\n",
           getUniqueID().c_str(), request.requestId, pending_.size());
      return false;
    }
    // Recorded before the first command goes: its answer may come at once.
    pending_.push_back(std::move(request));
  }
  const char* what = kind == PendingRequest::kTake ? "take" : "protect";
  // The lock is already released, so an answer arriving on another thread can be settled while
  // later commands are still being sent.
  for (TolkInternalMessage* command : commands) {
    // The callback holds its own copy of the id, since it may run after the command object is
    // gone.
    const std::string id = command->getUniqueID();
    // A command that was not sent, or whose answer can no longer come, is
    // answered as not done at once.
    const bool sent = sendRouteCommand(*command, what, RouteAnswers::Kind::kAnswered,
                                       [this, id](const RouteAnswers::Outcome& outcome) {
                                         if (outcome.lost()) settleUnanswered(id);
                                       });
    // Harmless if the callback has settled this id already: settle removed it from the request, so
    // the search finds nothing.
    if (!sent) settleUnanswered(id);
  }
  return true;
}

void NvisionEthernetConnection::settleUnanswered(const std::string& messageId) {
  std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (std::find(it->messageIds.begin(), it->messageIds.end(), messageId) == it->messageIds.end()) continue;
    if (settle(*it, messageId, kStatusNoAnswer, false)) {
      // Moved out and erased under the lock, so just one thread can send the reply. Unlocking
      // first keeps a slow send from blocking other requests.
      PendingRequest done = std::move(*it);
      pending_.erase(it);
      lock.unlock();
      sendReply(done);
    }
    // A message id belongs to one request, and the iterator may no longer be valid after the
    // erase, so the search ends here.
    return;
  }
}

// Books the outcome of one command and returns true when it was the last one open. The caller must
// hold pendingMutex_ and, on true, remove the request and send its reply.
bool NvisionEthernetConnection::settle(PendingRequest& request, const std::string& messageId, int status,
                                       bool protectItem) {
  auto& ids = request.messageIds;
  const auto found = std::find(ids.begin(), ids.end(), messageId);
  if (found != ids.end()) ids.erase(found);
  // A take has one command, so its status sets all entries: three entries answered STATUS_OK
  // become three kDone. A failure without a protect item, or no answer, leaves the kNotDone from
  // handleTake.
  if (request.kind == PendingRequest::kTake) {
    if (status == STATUS_OK) {
      std::fill(request.results.begin(), request.results.end(), nvision::kDone);
    } else if (status != kStatusNoAnswer && protectItem) {
      std::fill(request.results.begin(), request.results.end(), nvision::kProtected);
    }
  } else if (status == STATUS_OK) {
    // A protect's result list starts empty and grows as its commands are settled, rather than
    // being filled in place like a take's.
    request.results.push_back(nvision::kDone);
  } else if (status == STATUS_ROUTE_PROTECTED) {
    request.results.push_back(nvision::kProtected);
  } else if (status == kStatusNoAnswer) {
    request.results.push_back(nvision::kNotDone);
  }
  return ids.empty();
}

// Works on a request already removed from pending_, so it needs no lock. A take with three entries
// is sent as id, 3 and three results, 20 bytes in all.
void NvisionEthernetConnection::sendReply(const PendingRequest& request) {
  std::string payload;
  appendUint32BE(payload, request.requestId);
  uint32_t replyWord = nvision::kTakeReply;
  if (request.kind == PendingRequest::kProtect) {
    replyWord = nvision::kProtectReply;
    const bool failed = std::any_of(request.results.begin(), request.results.end(), [](uint32_t r) { return r != 0; });
    // Protect replies carry this extra summary word before the count: one non-zero result among
    // several is enough to make it 0x80.
    appendUint32BE(payload, failed ? 0x80 : 0);
  }
  appendUint32BE(payload, static_cast<uint32_t>(request.results.size()));
  for (uint32_t result : request.results) appendUint32BE(payload, result);
  NvisionPacket reply;
  if (NvisionPacket::makeReply(replyWord, request.requestId, std::move(payload), reply)) sendPacket(reply);
}

void NvisionEthernetConnection::handleTolkResponse(TolkInternalMessage& message) {
  // Done for messages of each kind, before the verb is looked at, so bus traffic also moves
  // timeouts along when the controller itself is silent.
  expirePendingRequests();
  if (message.getVerb() != VERB_CMDRSP) return;
  const cJSON* body = message.getBody();
  if (!cJSON_IsObject(body)) return;
  const std::string& id = message.getUniqueID();
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
  const int status = cJSON_IsNumber(code) ? toStatusCode(code->valueint) : 0;
  std::unique_lock<std::recursive_mutex> lock(pendingMutex_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // Answers to commands that did not come from a waiting request, such as machine-control takes,
    // match no entry and change nothing.
    if (std::find(it->messageIds.begin(), it->messageIds.end(), id) == it->messageIds.end()) continue;
    // While settle returns false, other commands of this request are still open, so it stays in
    // the list and no reply goes out yet.
    if (settle(*it, id, status, takeListHasProtect(body))) {
      PendingRequest done = std::move(*it);
      pending_.erase(it);
      lock.unlock();
      sendReply(done);
    }
    return;
  }
}

// Overdue requests are collected under the lock and answered after it is released. No timer drives
// this: it runs when bytes arrive, a bus message comes in or a new request is recorded.
void NvisionEthernetConnection::expirePendingRequests() {
  std::vector<PendingRequest> expired;
  {
    std::lock_guard<std::recursive_mutex> lock(pendingMutex_);
    if (pending_.empty()) return;
    const long long now = nowMs();
    for (auto it = pending_.begin(); it != pending_.end();) {
      // A request is overdue from the exact deadline on, not one millisecond later.
      if (now < it->deadlineMs) {
        ++it;
        continue;
      }
      // The loop below ends because settle takes the front id away each time. Protect results
      // already received are kept; just the open commands are added as not done.
      zlog(LOG_WARNING, "%s request id %u: %zu commands unanswered by the route controller; answered as not done\n",
           getUniqueID().c_str(), it->requestId, it->messageIds.size());
      while (!it->messageIds.empty()) settle(*it, it->messageIds.front(), kStatusNoAnswer, false);
      expired.push_back(std::move(*it));
      // The erase returns the next entry, so the loop must not advance the iterator itself here.
      it = pending_.erase(it);
    }
  }
  for (const PendingRequest& request : expired) sendReply(request);
}

// ---- client side ----

uint32_t NvisionEthernetConnection::sendTakeRequest(int userID, uint32_t output, uint32_t input, uint32_t level) {
  // fetch_add returns the old value, hence the + 1. The id is kept to one byte, so a last heard id
  // of 255 is followed by 0.
  const uint32_t id = (messageId_.fetch_add(1) + 1) & 0xFF;
  NvisionPacket request;
  request.kind = NvisionPacket::kRequest;
  request.type = nvision::kTake;
  request.id = id;
  // The same layout handleTake reads: a count of 1, then level, user, source and destination. The
  // numbers go out as given, without the offset, so the caller must pass wire numbers.
  for (uint32_t value : {1u, level, static_cast<uint32_t>(userID), input, output}) {
    appendUint32BE(request.payload, value);
  }
  sendPacket(request);
  // The id is returned whether or not the packet could be sent.
  return id;
}
