/*
 * Serves a GVG Native link: received bytes are decoded into packets, the TI takes among them go
 * out as one request, and then each packet is passed to the handler of its type. Handlers answer
 * from the label and status caches or send takes, protects and salvos to the bus, and their result
 * decides whether an echo follows. Status announcements and failed takes leave marks on
 * destinations, which a status query without text collects and clears. The marks and the poll
 * thread are guarded by separate mutexes.
 */
#include "protobridge/gvg/GVGNativeConnection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/gvg/GVGNativeRouter.h"
#include "protobridge/gvg/GVGNativeXPointPollThread.h"

using zorvix::zlog;

namespace {

// What a handler reports to processPackets: kAnswered means it needs no echo, kDone gives an echo
// with code 00 and kRefused one with code 01.
constexpr int kAnswered = 0, kDone = 1, kRefused = 2;
constexpr const char* kLogType = "GVGNative";
// Where a status answer is cut after a group's source field.
constexpr size_t kStatusSplit = 71, kStatusSplitJ = 75;
// Where a name list is cut.
constexpr size_t kNameListSplit = 104;
// A group's characters around its source field: TAB P|N TAB N TAB <source>
// TAB <eight digits> TAB TAB.
constexpr size_t kGroupBeforeSource = 5, kGroupAfterSource = 11;

std::vector<std::string> fields(const std::string& text) { return splitString(text, '\t'); }

std::string cut(const std::string& label, size_t most) { return label.size() > most ? label.substr(0, most) : label; }

// The format must hold exactly one conversion for an unsigned value; output beyond 15 characters
// is cut.
std::string hex(const char* format, uint32_t value) {
  char out[16];
  snprintf(out, sizeof out, format, value);
  return out;
}

// A level bitmap: 1 to 8 hex digits naming at least one level.
bool readBitmap(const std::string& text, uint32_t& bitmap) {
  if (!gvg::isHexNumber(text)) return false;
  bitmap = gvg::hexToInt(text.c_str(), static_cast<int>(text.size()));
  // Text such as 00000000 is valid hex but names no level, so it fails here with the bitmap set to
  // 0.
  return bitmap != 0;
}

// Ids are signed on the bus, so a value from 80000000 hex upwards would turn negative.
bool fitsBus(uint32_t value) { return value <= static_cast<uint32_t>(INT32_MAX); }

// The sources of a multi-level take (TA, TJ), level by level: a later entry
// wins its levels.
class LevelSources {
 public:
  // -1 stands for a level that no entry has named; toOperation skips it.
  LevelSources() { byLevel_.fill(-1); }
  void add(int32_t source, uint32_t bitmap) {
    for (size_t level = 0; level < byLevel_.size(); ++level) {
      // Source 5 with bitmap 3 followed by source 7 with bitmap 2 leaves level 0 on 5 and level 1
      // on 7. Bits above the last level are ignored.
      if (bitmap & (1u << level)) byLevel_[level] = source;
    }
  }
  // False when no level has a source.
  bool toOperation(int32_t destination, RouteOperation& out) const {
    // The two lists run in parallel: sources[i] belongs to levels[i].
    std::vector<uint32_t> levels;
    std::vector<int32_t> sources;
    for (size_t level = 0; level < byLevel_.size(); ++level) {
      if (byLevel_[level] < 0) continue;
      levels.push_back(static_cast<uint32_t>(level));
      sources.push_back(byLevel_[level]);
    }
    if (levels.empty()) return false;
    out = RouteOperation(destination, levels, sources);
    return true;
  }

 private:
  std::array<int32_t, GVGNativeConnection::kMaxLevels> byLevel_;
};

}  // namespace

GVGNativeConnection::GVGNativeConnection(std::string type, ITolkInternalClient* busClient,
                                         AbstractConnectionPointManager* manager)
    : ThirdPartyConnectionPoint(std::move(type), busClient, manager),
      decoder_(*this),
      pollInterval_(GVGNativeXPointPollThread::kDefaultInterval),
      pendingTimeout_(GVGNativeRouter::kDefaultPendingTimeout) {}

GVGNativeConnection::~GVGNativeConnection() {
  // The poll thread holds a reference to this connection, so it has to be gone before the members
  // are destroyed.
  stopPolling();
  stopListening();
}

int GVGNativeConnection::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionPoint::loadFromJSON(json);
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  const cJSON* echo = cJSON_GetObjectItemCaseSensitive(details, "layer4EchoDefaultIsOn");
  // The flag may be a bool or a number, where nonzero means on; with anything else, or without
  // "details", the echo stays as it is.
  if (cJSON_IsBool(echo)) setLayer4EchoDefaultIsOn(cJSON_IsTrue(echo));
  if (cJSON_IsNumber(echo)) setLayer4EchoDefaultIsOn(echo->valuedouble != 0);
  return result;
}

cJSON* GVGNativeConnection::toJSON() const {
  cJSON* json = ThirdPartyConnectionPoint::toJSON();
  cJSON* details = cJSON_AddObjectToObject(json, "details");
  // Only the default is saved. A state that a controller set with BK lasts no longer than the
  // link.
  cJSON_AddBoolToObject(details, "layer4EchoDefaultIsOn", echoDefault_.load());
  return json;
}

void GVGNativeConnection::update(ConnectionPoint& other) {
  ThirdPartyConnectionPoint::update(other);
  // The running echo state is taken over along with the default, so a controller's BK setting
  // survives the update.
  if (auto* gvg = dynamic_cast<GVGNativeConnection*>(&other)) {
    echoDefault_ = gvg->echoDefault_.load();
    echoOn_ = gvg->echoOn_.load();
  }
}

void GVGNativeConnection::setConnected(bool connected) {
  ThirdPartyConnectionPoint::setConnected(connected);
  // This ends the thread for good, not just its activity; a later setPolling(true) or a new
  // polling router starts another.
  if (!connected) stopPolling();
}

std::unique_ptr<ConnectedDevice> GVGNativeConnection::createDevice(const DeviceConnectionDetails& details) {
  auto router = std::make_unique<GVGNativeRouter>(details);
  router->setPendingTimeout(pendingTimeout_);
  // The first router that polls starts the thread, and later ones share it. The lock keeps two
  // devices created at once from starting two.
  if (router->usePollForStatus()) {
    std::lock_guard<std::mutex> lock(pollMutex_);
    if (!poll_) {
      poll_ = std::make_unique<GVGNativeXPointPollThread>(*this, pollInterval_);
      poll_->start();
    }
  }
  return router;
}

void GVGNativeConnection::setPolling(bool on) {
  std::lock_guard<std::mutex> lock(pollMutex_);
  // Switching off keeps an existing thread but makes it inactive, and does nothing when there is
  // none.
  if (on && !poll_) {
    poll_ = std::make_unique<GVGNativeXPointPollThread>(*this, pollInterval_);
    poll_->start();
  }
  if (poll_) poll_->setActive(on);
}

bool GVGNativeConnection::isPolling() const {
  std::lock_guard<std::mutex> lock(pollMutex_);
  return poll_ && poll_->isActive();
}

void GVGNativeConnection::stopPolling() {
  std::unique_ptr<GVGNativeXPointPollThread> poll;
  {
    std::lock_guard<std::mutex> lock(pollMutex_);
    // The thread is taken out under the lock but joined without it, so a poll round that needs
    // pollMutex_ can still finish. A second caller finds the pointer empty and returns. Must not
    // be called on the poll thread, which would then wait for itself.
    poll = std::move(poll_);
  }
  if (!poll) return;
  poll->end();
  poll->join();
}

void GVGNativeConnection::forEachRouter(const std::function<void(GVGNativeRouter&)>& visit) const {
  for (const std::shared_ptr<ConnectedDevice>& device : devices()) {
    // Devices of other kinds are passed over.
    if (auto* router = dynamic_cast<GVGNativeRouter*>(device.get())) visit(*router);
  }
}

std::shared_ptr<GVGNativeRouter> GVGNativeConnection::router(const std::string& uniqueID) const {
  return std::dynamic_pointer_cast<GVGNativeRouter>(findDevice(uniqueID));
}

void GVGNativeConnection::pollTick() {
  forEachRouter([](GVGNativeRouter& router) { router.confirmAndExpire(); });
}

void GVGNativeConnection::ackReceived() {
  // Nothing here tells which router the acknowledgment belongs to, so every router of the link
  // hears of it.
  forEachRouter([](GVGNativeRouter& router) { router.acknowledged(nullptr); });
}

// Sets the running state too, so a new default replaces whatever a controller chose with BK.
void GVGNativeConnection::setLayer4EchoDefaultIsOn(bool on) {
  echoDefault_ = on;
  echoOn_ = on;
}

ThirdPartyDBCache& GVGNativeConnection::labels() const {
  // A label cache set for this link goes before the shared instance.
  return labelCache_ != nullptr ? *labelCache_ : ThirdPartyDBCache::instance();
}

void GVGNativeConnection::logTx(const std::string& text) { logPacket("TX", kLogType, text); }

void GVGNativeConnection::logRx(const std::string& text) { logPacket("RX", kLogType, text); }

bool GVGNativeConnection::sendPacket(const GVGNativePacket& packet) { return transmitText(packet.encode()); }

void GVGNativeConnection::receive(const uint8_t* bytes, size_t length) {
  // The readable text is built only when a packet log is there to take it. An empty read is still
  // logged, but not decoded.
  if (getPacketLog() != nullptr) {
    logRx(gvg::frameToLogText(std::string(reinterpret_cast<const char*>(bytes), length)));
  }
  if (length == 0) return;
  // Set on each read, so the decoder goes by the link's current ID.
  decoder_.setName(getUniqueID());
  processPackets(decoder_.decode(bytes, length));
}

// ---- changed destinations ----

void GVGNativeConnection::mark(int32_t destination) {
  // The caller must hold marksMutex_. Destinations outside the table are dropped here, so callers
  // can pass ids from the bus unchecked.
  if (destination >= 0 && destination < kMaxDestinations) marks_.set(static_cast<size_t>(destination));
}

void GVGNativeConnection::statusChanged(const std::vector<RouteOperation>& operations) {
  zlog(LOG_DEBUG, "%s entering ......\n",
       "virtual void GVGNativeConnection::statusChanged(const std::vector<RouteOperation>&)");
  // Held for the whole announcement, so a status query collects either none or all of its marks.
  std::lock_guard<std::mutex> lock(marksMutex_);
  for (const RouteOperation& operation : operations) {
    // A changed source and a changed protection set the same mark, because one status answer
    // reports both.
    for (const auto& crosspoint : operation.expandSources()) mark(crosspoint.destination);
    for (const auto& protect : operation.expandProtects()) mark(protect.destination);
  }
}

RouteAnswers::Callback GVGNativeConnection::markIfNotMade(const std::vector<RouteOperation>& operations) {
  // The destinations are copied now, since the callback may run long after the operations are
  // gone. It also keeps a pointer to this connection, which must therefore outlive it.
  std::vector<int32_t> destinations;
  for (const RouteOperation& operation : operations) {
    for (const RouteOperationStatus::Entry& entry : operation.status.entries) destinations.push_back(entry.destination);
  }
  return [this, destinations = std::move(destinations)](const RouteAnswers::Outcome& outcome) {
    if (outcome.status == STATUS_OK) return;
    // The controller was told the take was done as it went out; its next
    // poll of the changed destinations reports what they hold instead.
    std::lock_guard<std::mutex> lock(marksMutex_);
    for (int32_t destination : destinations) mark(destination);
  };
}

// Returns the marked destinations below count in ascending order and clears them; marks from count
// upwards stay set. Since test and reset share one lock, a change that comes in while the answers
// are being sent marks its destination again and shows up in the next query. The count must not
// exceed kMaxDestinations.
std::vector<uint32_t> GVGNativeConnection::takeMarks(uint32_t count) {
  std::vector<uint32_t> out;
  std::lock_guard<std::mutex> lock(marksMutex_);
  for (uint32_t destination = 0; destination < count; ++destination) {
    if (!marks_.test(destination)) continue;
    marks_.reset(destination);
    out.push_back(destination);
  }
  return out;
}

uint32_t GVGNativeConnection::destinationCount() const {
  TolkaStatusCache* cache = getStatusCache();
  std::shared_ptr<const CacheDescription> description = cache ? cache->getDescription() : nullptr;
  if (!description) return 0;
  // The result is the highest destination plus one, gaps included: ranges 0 to 63 and 128 to 191
  // give 192. Starting at -1 makes an empty description give 0, and 64 bits leave room for the
  // plus one.
  int64_t highest = -1;
  for (const auto& range : description->destinationRanges.ranges) highest = std::max<int64_t>(highest, range.second);
  return static_cast<uint32_t>(std::min<int64_t>(highest + 1, kMaxDestinations));
}

// ---- packets ----

void GVGNativeConnection::processPackets(const std::vector<GVGNativePacket>& packets) {
  // The TI takes of the whole batch go out before any other packet is handled, even one that
  // arrived earlier. TI has no case below, so this result is what a TI at the head of the batch
  // reports.
  int result = sendTIBatch(packets);
  for (const GVGNativePacket& packet : packets) {
    switch (packet.type) {
      case gvg::BK: result = handleBK(packet.text); break;
      case gvg::PR: result = handleProtect(packet.text, "lock"); break;
      case gvg::UP: result = handleProtect(packet.text, "unprot"); break;
      case gvg::QC:
      case gvg::QD:
      case gvg::Qd:
      case gvg::QJ:
      case gvg::Qj: result = handleStatusQuery(packet); break;
      case gvg::QI:
      case gvg::Qi: result = handleOneLevelStatus(packet); break;
      case gvg::QN: result = handleNameList(packet.text); break;
      case gvg::QT: result = handleTime(); break;
      case gvg::TA: result = handleTA(packet.text); break;
      case gvg::TD: result = handleTD(packet.text); break;
      case gvg::TJ: result = handleTJ(packet.text); break;
      case gvg::TS: result = handleTS(packet.text); break;
      case gvg::JQ: result = handleJQ(packet.text); break;
      default: break;  // no handler: the previous result stands
    }
    // The flag is read anew for each packet, so a BK that switches the echo also governs the
    // packets after it in the same batch.
    if (echoOn_ && result != kAnswered) {
      const char* code = packet.type == gvg::kUnknown ? "ER" : gvg::requestCode(packet.type);
      char text[16];
      // The echo is the result code, a tab and the two-letter code of the request, with "ER" for a
      // packet of unknown type.
      snprintf(text, sizeof text, "%02x\t%c%c", result == kDone ? 0 : 1, code[0], code[1]);
      sendPacket(GVGNativePacket(gvg::ER, GVGNativePacket::kCommand, text));
    }
  }
}

// Gathers the TI packets of a batch into one request, so takes that arrive together travel
// together. An entry that cannot be read is logged and left out without holding up the others. A
// batch without TI gives kRefused, which processPackets uses as its starting result.
int GVGNativeConnection::sendTIBatch(const std::vector<GVGNativePacket>& packets) {
  std::vector<RouteOperation> operations;
  bool any = false;
  for (const GVGNativePacket& packet : packets) {
    if (packet.type != gvg::TI) continue;
    any = true;
    const std::vector<std::string> f = fields(packet.text);
    if (f.size() < 2 || f[0].empty() || f[1].empty()) {
      zlog(LOG_ERR, "GVGNative TI request parse error.\n");
      continue;
    }
    const uint32_t destination = gvg::hexToInt(f[0].c_str(), static_cast<int>(f[0].size()));
    const uint32_t source = gvg::hexToInt(f[1].c_str(), static_cast<int>(f[1].size()));
    // Checked before the casts below, which would otherwise make negative ids.
    if (!fitsBus(destination) || !fitsBus(source)) continue;
    LevelMask levels;
    if (f.size() > 2 && !f[2].empty()) {
      // This field is a level index and not a bitmap: 3 means level 3, whereas TD reads 3 as
      // levels 0 and 1.
      const uint32_t level = gvg::hexToInt(f[2].c_str(), static_cast<int>(f[2].size()));
      if (level < static_cast<uint32_t>(kMaxLevels)) levels = LevelMask{level};
    }
    operations.emplace_back(static_cast<int32_t>(destination), levels, static_cast<int32_t>(source), false);
  }
  if (!operations.empty() && !sendTakes(operations, kUserID, markIfNotMade(operations))) return kRefused;
  return any ? kDone : kRefused;
}

int GVGNativeConnection::handleBK(const std::string& text) {
  if (text.empty()) return kDone;
  if (text[0] == 'D') {
    std::lock_guard<std::mutex> lock(marksMutex_);
    // Marks every destination, so the next status query without text reports them all and not just
    // the changed ones.
    marks_.set();
    return kDone;
  }
  if (text[0] != 'E') return kDone;
  // The shortest text that sets a state is E, tab, ON, four characters long. Anything shorter is a
  // plain question, and a state other than ON or OFF changes nothing.
  if (text.size() > 3 && text[1] == '\t') {
    const std::string state = text.substr(2);
    if (state == "ON") echoOn_ = true;
    if (state == "OFF") echoOn_ = false;
  }
  // Sent after the change, so the controller reads back the state now in force. The stored default
  // is not touched.
  sendPacket(GVGNativePacket(gvg::BK, GVGNativePacket::kAnswer, std::string("E\t") + (echoOn_ ? "ON" : "OFF")));
  return kAnswered;
}

// Serves both PR and UP, which differ only in the bus command. The label and the bitmap must both
// be good before anything is sent, and unlike TD the bitmap cannot be left out.
int GVGNativeConnection::handleProtect(const std::string& text, const char* command) {
  const std::vector<std::string> f = fields(text);
  if (f.size() < 2 || f[0].empty()) {
    zlog(LOG_ERR, "GVGNative PR request parse error.\n");
    return kRefused;
  }
  const int destination = labels().destinations().findIdByName(f[0]);
  if (destination < 0) {
    zlog(LOG_ERR, "GVGNative PR request unknown dest: %s\n", f[0].c_str());
    return kRefused;
  }
  uint32_t bitmap = 0;
  // A bitmap of no level would read as every level.
  if (!readBitmap(f[1], bitmap)) {
    zlog(LOG_ERR, "GVGNative PR request invalid level bitmap: %s\n", f[1].c_str());
    return kRefused;
  }
  RouteOperation operation(destination, LevelMask(bitmap, 0u));
  operation.setUserID(kUserID);
  CMDMessage message(std::vector<RouteOperation>{operation}, command, kUserID);
  if (!sendRouteCommand(message, command, RouteAnswers::Kind::kAnswered)) return kRefused;
  return kDone;
}

// ---- status ----

int GVGNativeConnection::handleStatusQuery(const GVGNativePacket& packet) {
  const bool byNumber = packet.type == gvg::QJ || packet.type == gvg::Qj;
  // Without text the query asks for the changed destinations. When nothing is marked the result
  // stays kDone, so with the echo on the controller still hears back.
  if (packet.text.empty()) {
    int result = kDone;
    for (uint32_t destination : takeMarks(destinationCount())) result = sendDestinationStatus(destination, packet.type);
    return result;
  }
  if (byNumber) {
    // QJ and Qj name the destination by hex number, the other types by label.
    if (!gvg::isHexNumber(packet.text)) return kRefused;
    return sendDestinationStatus(gvg::hexToInt(packet.text.c_str(), static_cast<int>(packet.text.size())),
                                 packet.type);
  }
  const int destination = labels().destinations().findIdByName(packet.text);
  if (destination < 0) return kRefused;
  return sendDestinationStatus(static_cast<uint32_t>(destination), packet.type);
}

// Reports a destination as groups of levels that share source and protection, packed into as many
// answers as needed. Sources 5, 5, 7, 5 on levels 0 to 3 with equal protection give one group for
// source 5 with bitmap 0000000B and one for source 7 with 00000004. Sequence '9' announces a
// further packet and '0' closes the answer.
int GVGNativeConnection::sendDestinationStatus(uint32_t destination, int type) {
  if (destination >= static_cast<uint32_t>(kMaxDestinations)) return kRefused;
  const bool byNumber = type == gvg::QJ || type == gvg::Qj;
  // The lower-case queries also report levels that have no source; the others leave them out.
  const bool levelsWithoutSource = type == gvg::Qd || type == gvg::Qj;
  const size_t split = byNumber ? kStatusSplitJ : kStatusSplit;
  const auto dest = static_cast<int32_t>(destination);
  ThirdPartyDBCache& names = labels();
  TolkaStatusCache* cache = getStatusCache();

  // A destination label leaves room for at least one group with a source
  // label of the same length.
  const std::string destField = byNumber ? hex("%04X", destination) : cut(names.destinations().getName(dest), 48);
  // The destination field, a tab and the one-digit group count.
  const size_t header = destField.size() + 2;
  // What a source label may take up so that a single group always fits the buffer behind this
  // header.
  const size_t sourceRoom = kAnswerBuffer - header - kGroupBeforeSource - kGroupAfterSource;

  const int levelCount = std::min(names.levels().maxId() + 1, kMaxLevels);
  std::vector<int> sources = cache ? cache->getSources(dest) : std::vector<int>();
  // The cache may know more or fewer levels than the label table; a level it does not know counts
  // as having no source.
  sources.resize(static_cast<size_t>(levelCount), -1);
  std::vector<ProtectStatusItem> items(static_cast<size_t>(levelCount));
  std::vector<bool> hasItem(static_cast<size_t>(levelCount), false);
  for (int level = 0; level < levelCount; ++level) {
    hasItem[level] = cache && cache->getProtect(dest, level, items[level]);
  }

  std::vector<bool> reported(static_cast<size_t>(levelCount), false);
  std::string groups;
  int groupCount = 0;
  bool sentAny = false;
  const int answer = type;
  auto flush = [&](char sequence) {
    // The count has to stay a single digit, and the split sees to that: even with empty labels,
    // where a group is 16 characters long, the sixth source field ends at 2 + 96 - 11 = 87, past
    // 71, and closes the packet.
    std::string text = destField + "\t" + static_cast<char>('0' + groupCount) + groups;
    sendPacket(GVGNativePacket(answer, GVGNativePacket::kAnswer, std::move(text), sequence));
    groups.clear();
    groupCount = 0;
    sentAny = true;
  };
  // False for a level already covered by the bitmap of an earlier group, so no level is sent
  // twice.
  auto willReport = [&](int level) { return !reported[level] && (sources[level] >= 0 || levelsWithoutSource); };

  for (int level = 0; level < levelCount; ++level) {
    if (!willReport(level)) continue;
    const int source = sources[level];
    reported[level] = true;
    uint32_t bitmap = 1u << level;
    for (int later = level + 1; later < levelCount; ++later) {
      if (reported[later] || sources[later] != source) continue;
      // Without a protect entry the level cannot be compared, so it is not merged and keeps its
      // turn in the outer loop.
      if (!hasItem[later]) {
        zlog(LOG_WARNING, "GVGNative Destination status out of range, dest=%d, level=%d\n", dest, later);
        continue;
      }
      // The owner must match as well, although the answer does not carry it.
      if (items[later].state != items[level].state || items[later].owner != items[level].owner) continue;
      bitmap |= 1u << later;
      reported[later] = true;
    }
    std::string sourceField;
    if (byNumber) {
      // FFFE by number and NO_XPT by label stand for a level without a source.
      sourceField = source < 0 ? "FFFE" : hex("%04X", static_cast<uint32_t>(source));
    } else {
      sourceField = source < 0 ? "NO_XPT" : cut(names.sources().getName(source), sourceRoom);
    }
    std::string group = "\t";
    group += items[level].state != ProtectStatusItem::kNotProtected ? 'P' : 'N';
    group += "\tN\t" + sourceField + "\t" + hex("%08X", bitmap) + "\t\t";
    // Never past the answer buffer: what does not fit goes in the next packet.
    if (groupCount > 0 && header + groups.size() + group.size() > kAnswerBuffer) flush('9');
    // Worked out after the possible flush above, which empties the groups. By number the header is
    // 6 and a group 20 characters, so the fourth source field ends at 6 + 80 - 11 = 75, which is
    // not past the split; a fifth ends at 95 and closes the packet if the buffer has not done so
    // before.
    const size_t toSourceEnd = header + groups.size() + group.size() - kGroupAfterSource;
    groups += group;
    ++groupCount;
    if (toSourceEnd > split) {
      // Looks ahead for a level still to be reported, because '9' must not be sent when no packet
      // follows.
      bool more = false;
      for (int next = level + 1; next < levelCount && !more; ++next) more = willReport(next);
      flush(source != -1 && more ? '9' : '0');
    }
  }
  // Sends what the split left over. A destination with nothing to report still gets one packet,
  // with group count 0.
  if (groupCount > 0 || !sentAny) flush('0');
  return kAnswered;
}

int GVGNativeConnection::handleOneLevelStatus(const GVGNativePacket& packet) {
  const std::string& text = packet.text;
  // The shortest usable request has one digit, a tab and one digit, so two characters or fewer
  // cannot name both destination and level. The bytes are printed in hex because they may not be
  // printable.
  if (text.size() <= 2) {
    printTimestamp();
    printf(" ** %s ** Handle QI Request length error %zu:\n", getUniqueID().c_str(), text.size());
    for (size_t i = 0; i < text.size(); ++i)
      printf("%d:%02x\n", static_cast<int>(i), static_cast<unsigned char>(text[i]));
    return kRefused;
  }
  const std::vector<std::string> f = fields(text);
  if (f.size() < 2 || f[0].empty() || f[1].empty()) {
    zlog(LOG_ERR, "GVGNative QI request parse error.\n");
    return kRefused;
  }
  const uint32_t destination = gvg::hexToInt(f[0].c_str(), static_cast<int>(f[0].size()));
  const uint32_t level = gvg::hexToInt(f[1].c_str(), static_cast<int>(f[1].size()));
  TolkaStatusCache* cache = getStatusCache();
  // Limited for the cache lookup, so that a large number does not turn negative. The answer
  // repeats the numbers as they were asked.
  const auto dest = static_cast<int32_t>(std::min<uint32_t>(destination, INT32_MAX));
  const auto lvl = static_cast<int32_t>(std::min<uint32_t>(level, INT32_MAX));
  const int source = cache ? cache->getSource(dest, lvl) : -1;
  ProtectStatusItem item;
  if (!cache || !cache->getProtect(dest, lvl, item)) {
    zlog(LOG_WARNING, "GVGNative QI Request out of range: dest=%d, level=%d\n", dest, lvl);
    // A level without a protect entry is logged and still answered, with a fresh item in place of
    // whatever the lookup left behind.
    item = ProtectStatusItem();
  }
  // %04x is only a minimum width, so a missing source goes out as ffffffff for QI, while Qi gets
  // fffe.
  uint32_t wireSource = static_cast<uint32_t>(source);
  if (source < 0 && packet.type == gvg::Qi) wireSource = 0xFFFE;
  char answer[64];
  snprintf(answer, sizeof answer, "%04x\t%04x\t%c\tN\t%04x\t", destination, level,
           item.state != ProtectStatusItem::kNotProtected ? 'P' : 'N', wireSource);
  sendPacket(GVGNativePacket(packet.type, GVGNativePacket::kAnswer, answer));
  printTimestamp();
  printf("%s QI req: output=%d, level_index=%d. Sent input=%d\n", getUniqueID().c_str(), dest, lvl, source);
  return kAnswered;
}

// ---- names ----

namespace {
enum NameForm { kPlain = 0, kLevel = 1, kSalvo = 2, kIndexed = 3 };
// Characters an entry adds around its label, in the order of NameForm. The plain form has a tab
// before the label and eleven characters after it, which makes 12. A change to the text built in
// sendNameList must be matched here, or packets are cut in the wrong place.
constexpr size_t kFixed[] = {12, 6, 1, 17};
}  // namespace

// Sends a label list as one or more QN answers, each with its own entry count in hex. The place in
// the list serves as the id in the level and indexed forms, so the list must not leave out unused
// ids there.
void GVGNativeConnection::sendNameList(char letter, const std::vector<std::string>& labelList, size_t limit,
                                       int form) {
  const size_t fixed = kFixed[form];
  std::string entries;
  unsigned count = 0;
  bool sentAny = false;
  auto flush = [&](char sequence) {
    std::string text(1, letter);
    text += "\t" + hex("%X", count) + entries;
    sendPacket(GVGNativePacket(gvg::QN, GVGNativePacket::kAnswer, std::move(text), sequence));
    entries.clear();
    count = 0;
    sentAny = true;
  };
  const size_t total = std::min(labelList.size(), limit);
  for (size_t id = 0; id < total; ++id) {
    // One entry always fits a packet of its own.
    const std::string label = cut(labelList[id], kNameListSplit - fixed - 1);
    // With plain labels of eight characters an entry takes 20: the fifth brings the packet to 100
    // and still fits, the sixth would make 120 and starts a new one. As an entry is waiting at
    // this point, '9' is always true to its meaning.
    if (count > 0 && fixed + label.size() + entries.size() >= kNameListSplit) flush('9');
    entries += "\t" + label;
    switch (form) {
      case kPlain: entries += "\tN\tFFFFFFFF"; break;
      case kLevel: entries += "\t" + hex("%02X", static_cast<uint32_t>(id)) + "\tN"; break;
      case kIndexed: entries += "\t" + hex("%04X", static_cast<uint32_t>(id)) + "\tN\tFFFFFFFF"; break;
      default: break;
    }
    ++count;
  }
  // The last packet carries '0', and an empty list still gets one answer with count 0.
  if (count > 0 || !sentAny) flush('0');
}

int GVGNativeConnection::handleNameList(const std::string& text) {
  ThirdPartyDBCache& names = labels();
  const char first = text.empty() ? '\0' : text[0];
  const char second = text.size() > 1 ? text[1] : '\0';
  switch (first) {
    case 'D': sendNameList('D', names.destinations().namesDense(), kMaxDestinations, kPlain); return kAnswered;
    case 'S': sendNameList('S', names.sources().namesDense(), kMaxSources, kPlain); return kAnswered;
    case 'L': sendNameList('L', names.levels().namesDense(), kMaxLevels, kLevel); return kAnswered;
    case 'V': sendNameList('V', names.salvos().names(), kMaxDestinations, kSalvo); return kAnswered;
    case 'I':
      if (second == 'S') {
        sendNameList('S', names.sources().namesDense(), kMaxSources, kIndexed);
      } else if (second == 'D') {
        sendNameList('D', names.destinations().namesDense(), kMaxDestinations, kIndexed);
      } else {
        zlog(LOG_WARNING, "GVG QN Error: %c%c not supported\n", first, second);
      }
      return kAnswered;
    default:
      zlog(LOG_WARNING, "GVG QN Error: %c not supported\n", first);
      return kRefused;
  }
}

int GVGNativeConnection::handleTime() {
  const time_t now = time(nullptr);
  tm local{};
  char text[32];
  if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0) {
    return kRefused;
  }
  // The time goes out as a command of its own, ST, and not as an answer of type QT. It is local
  // time in 14 digits, from year to second.
  sendPacket(GVGNativePacket(gvg::ST, GVGNativePacket::kCommand, text));
  return kAnswered;
}

// ---- takes and salvos ----

int GVGNativeConnection::handleTA(const std::string& text) {
  // The text holds a destination label, a hex count, and then that many pairs of source label and
  // level bitmap. One bad pair refuses the whole take, since nothing is sent until all of them
  // have been read.
  const std::vector<std::string> f = fields(text);
  if (f.size() < 2 || f[0].empty() || !gvg::isHexNumber(f[1])) {
    zlog(LOG_ERR, "GVGNative TA request parse error.\n");
    return kRefused;
  }
  ThirdPartyDBCache& names = labels();
  const int destination = names.destinations().findIdByName(f[0]);
  if (destination < 0) {
    zlog(LOG_ERR, "GVGNative TA request unknown dest: %s\n", f[0].c_str());
    return kRefused;
  }
  const uint32_t count = gvg::hexToInt(f[1].c_str(), static_cast<int>(f[1].size()));
  // Compares pairs rather than doubling the count, which could overflow: 80000000 hex times two is
  // 0 in 32 bits. Extra fields after the promised pairs are ignored.
  if ((f.size() - 2) / 2 < count) {
    zlog(LOG_ERR, "GVGNative TA request parse error.\n");
    return kRefused;
  }
  LevelSources byLevel;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& label = f[2 + 2 * i];
    const std::string& bitmapText = f[3 + 2 * i];
    const int source = label.empty() ? -1 : names.sources().findIdByName(label);
    if (source < 0) {
      zlog(LOG_ERR, "GVGNative TA request unknown source: %s\n", label.c_str());
      return kRefused;
    }
    uint32_t bitmap = 0;
    if (!readBitmap(bitmapText, bitmap)) {
      zlog(LOG_ERR, "GVGNative TA request invalid level bitmap: %s\n", bitmapText.c_str());
      return kRefused;
    }
    zlog(LOG_DEBUG, "TA Entry: dst=%u, src=%d, lvl=%x\n", static_cast<unsigned>(destination), source, bitmap);
    byLevel.add(source, bitmap);
  }
  RouteOperation take;
  // Happens with a count of 0, or when the bitmaps name only levels above the last one.
  if (!byLevel.toOperation(destination, take)) {
    zlog(LOG_ERR, "GVGNative TA request parse error.\n");
    return kRefused;
  }
  // kDone means that the request went out. If the route is not made after all, the callback marks
  // the destination for the next status query.
  return sendTake(take, markIfNotMade({take})) ? kDone : kRefused;
}

int GVGNativeConnection::handleTJ(const std::string& text) {
  const std::vector<std::string> f = fields(text);
  // Every field is checked before anything is taken: a count that promises
  // more entries than the text holds refuses the whole request.
  bool valid = f.size() >= 2 && gvg::isHexNumber(f[0]) && gvg::isHexNumber(f[1]);
  const uint32_t count = valid ? gvg::hexToInt(f[1].c_str(), static_cast<int>(f[1].size())) : 0;
  // The earlier checks must come first, as with fewer than two fields the subtraction would wrap
  // around to a huge number.
  valid = valid && (f.size() - 2) / 2 >= count && count > 0;
  for (uint32_t i = 0; valid && i < count; ++i) {
    valid = gvg::isHexNumber(f[2 + 2 * i]) && gvg::isHexNumber(f[3 + 2 * i]);
  }
  const uint32_t destination = valid ? gvg::hexToInt(f[0].c_str(), static_cast<int>(f[0].size())) : 0;
  if (!valid || !fitsBus(destination)) {
    zlog(LOG_ERR, "GVGNative TJ request parse error.\n");
    return kRefused;
  }
  LevelSources byLevel;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& sourceText = f[2 + 2 * i];
    const std::string& bitmapText = f[3 + 2 * i];
    const uint32_t source = gvg::hexToInt(sourceText.c_str(), static_cast<int>(sourceText.size()));
    // Unlike in TA, a bitmap of 0 is no error here; the entry just adds no level, and the take is
    // refused only if no level is left at all.
    const uint32_t bitmap = gvg::hexToInt(bitmapText.c_str(), static_cast<int>(bitmapText.size()));
    // An entry whose source is too large for the bus is dropped, and the others still count.
    if (!fitsBus(source)) continue;
    zlog(LOG_DEBUG, "TJ Entry: dst=%u, src=%d, lvl=%x\n", destination, static_cast<int>(source), bitmap);
    byLevel.add(static_cast<int32_t>(source), bitmap);
  }
  RouteOperation take;
  if (!byLevel.toOperation(static_cast<int32_t>(destination), take)) {
    zlog(LOG_ERR, "GVGNative TJ request parse error.\n");
    return kRefused;
  }
  return sendTake(take, markIfNotMade({take})) ? kDone : kRefused;
}

int GVGNativeConnection::handleTD(const std::string& text) {
  if (text.empty()) {
    zlog(LOG_ERR, "GVGNative TD request parse error.\n");
    return kRefused;
  }
  // The fields are a destination label, a source label and an optional level bitmap.
  const std::vector<std::string> f = fields(text);
  ThirdPartyDBCache& names = labels();
  const int destination = f[0].empty() ? -1 : names.destinations().findIdByName(f[0]);
  if (destination < 0) {
    zlog(LOG_ERR, "GVGNative TD request unknown dest: %s\n", f[0].c_str());
    return kRefused;
  }
  const std::string sourceLabel = f.size() > 1 ? f[1] : std::string();
  const int source = sourceLabel.empty() ? -1 : names.sources().findIdByName(sourceLabel);
  if (source < 0) {
    zlog(LOG_ERR, "GVGNative TD request unknown source: %s\n", sourceLabel.c_str());
    return kRefused;
  }
  uint32_t bitmap = 0;
  // A bitmap that is present must name a level, so 0 further down can only mean that the field was
  // left out.
  if (f.size() > 2) {
    if (f[2].empty() || f[2].size() > 8) {
      zlog(LOG_ERR, "GVGNative TD request level bitmap invalid.\n");
      return kRefused;
    }
    if (!readBitmap(f[2], bitmap)) {
      zlog(LOG_ERR, "GVGNative TD request invalid level bitmap: %s\n", f[2].c_str());
      return kRefused;
    }
  }
  zlog(LOG_INFO, "GVGNativeConnection TD req: output=%d, input=%d, level_mask=%x\n", destination, source, bitmap);
  const RouteOperation take(destination, bitmap != 0 ? LevelMask(bitmap, 0u) : LevelMask(), source, false);
  return sendTake(take, markIfNotMade({take})) ? kDone : kRefused;
}

int GVGNativeConnection::handleTS(const std::string& text) {
  // The whole text is the salvo's name; it is not split at tabs.
  const int salvo = text.empty() ? -1 : labels().salvos().findIdByName(text);
  if (salvo < 0) {
    zlog(LOG_ERR, "GVGNative TS request unknown salvo: %s\n", text.c_str());
    return kRefused;
  }
  zlog(LOG_INFO, "GVGNative Salvo %d\n", salvo);
  SalvoOperation operation;
  operation.salvos.push_back(salvo);
  // The request holds only the salvo's id and no destinations, so there is no callback here to
  // mark any.
  return sendSalvo(operation) ? kDone : kRefused;
}

int GVGNativeConnection::handleJQ(const std::string& text) {
  for (const std::shared_ptr<ConnectedDevice>& device : devices()) {
    // The text is passed on as received, to each device that follows this status. The result is
    // kDone even if there is none.
    if (auto* follower = dynamic_cast<GVGNativeStatusFollower*>(device.get())) follower->gvgNativeStatus(text);
  }
  return kDone;
}
