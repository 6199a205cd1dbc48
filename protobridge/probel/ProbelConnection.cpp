/*
 * Speaks the SW-P-08 router control protocol with a connected controller. Bytes enter through
 * receive and go to the frame parser, whose events queue an ACK or NAK and hand whole messages to
 * probel_process_msg, which checks the length and picks a handler. Handlers answer from the status
 * cache or turn the request into takes and protect commands for the bus, while statusChanged turns
 * route and protect changes into outgoing messages. Outgoing messages pass through queueMessage to
 * the transmit thread, which exists between startTxThread and endTxThread and whose pointer is
 * guarded by txMutex_.
 */
#include "protobridge/probel/ProbelConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/probel/ProbelRouter.h"
#include "protobridge/probel/SWP08Frame.h"

using zorvix::zlog;

namespace {

using Bytes = std::vector<uint8_t>;

// Signature text for debug log lines, written out by hand, so renaming a method or changing its
// parameters does not update it.
constexpr const char* kProcessMsg = "void ProbelConnection::probel_process_msg(const std::vector<unsigned char>&)";
constexpr const char* kDumpBatchWhere = "void ProbelConnection::send_tally_dump_batch(unsigned int, unsigned int, unsigned int, bool)";
constexpr const char* kStatusChanged =
    "virtual void ProbelConnection::statusChanged(const std::vector<RouteOperation>&)";

// Extended numbers are 16 bits; 0xFFFF is never a valid one.
constexpr uint32_t kExtendedLimit = 65534;
// A route operation's level mask holds one of levels 0..31.
constexpr uint32_t kMaxOperationLevel = 31;
// No dump or name list walks further than an extended number can say, however
// wide a description the controller announces.
constexpr int kMaxListCount = 65535;

// The data bytes each command reads (the command byte not counted).
int requiredDataBytes(uint8_t command) {
  // The handlers index msg without checking its size, so each number must cover the highest index
  // its handler reads. Command 2 reads up to msg[4] and so needs 4 data bytes; command 248 reads
  // msg[7] and needs 7. A result of 0 means no minimum is enforced by the dispatcher.
  switch (command) {
    case 1: case 10: case 19: return 3;
    case 2: case 12: case 14: return 4;
    case 21: return 1;
    case 120: return 5;
    case 121: case 124: return 2;
    case 129: case 138: case 147: return 4;
    case 130: case 140: case 142: return 6;
    case 149: return 2;
    case 248: return 7;
    default: return 0;
  }
}

// Packs the high parts of both numbers into one byte: destination / 128 in bits 4 to 6, source /
// 128 in bits 0 to 2. The low 7 bits of each travel in bytes of their own. Destination 300 and
// source 700 give 2 and 5, so 0x25, with low parts 44 and 60. Three plus seven bits reach 1023 at
// most, which is where the standard form ends. A negative source counts as 0.
uint8_t multiplier(uint32_t destination, int64_t source) {
  const uint32_t src = source < 0 ? 0 : static_cast<uint32_t>(source);
  return static_cast<uint8_t>((((destination / 128) & 7) << 4) | ((src / 128) & 7));
}

// High byte first, as read16 expects it: 300 becomes 0x01 0x2C. Bits above the lowest 16 are
// dropped.
void append16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Reads msg[at] and msg[at + 1] unchecked; for the request handlers the length check in the
// dispatcher guarantees that both exist.
uint32_t read16(const Bytes& msg, size_t at) { return (static_cast<uint32_t>(msg[at]) << 8) | msg[at + 1]; }

void printMonotonicStamp() {
  // The same clock the collation timer is set by, so the printed stamps can be compared with the
  // window and do not jump when the wall clock is changed.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  printf("%ld.%09ld\t", static_cast<long>(now.tv_sec), now.tv_nsec);
}

std::string hexText(const uint8_t* bytes, size_t length) {
  std::string text;
  // Two hex digits, a space and the terminating zero fill the four chars exactly.
  char part[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(part, sizeof part, "%02x ", bytes[i]);
    text += part;
  }
  return text;
}

int countFromRanges(const CacheDescription::RangeList& list) {
  // Numbers are counted from 0 up to the highest one named, gaps included: ranges 1-10 and 21-30
  // give 31. Starting at -1 makes an empty list come out as 0, and taking the larger end copes
  // with a range written backwards. The 64-bit type keeps highest + 1 from overflowing before the
  // cap is applied.
  int64_t highest = -1;
  for (const auto& range : list.ranges) highest = std::max<int64_t>(highest, std::max(range.first, range.second));
  return static_cast<int>(std::min<int64_t>(highest + 1, kMaxListCount));
}

}  // namespace

ProbelConnection::ProbelConnection(std::string type, ITolkInternalClient* busClient,
                                   AbstractConnectionPointManager* manager)
    : ThirdPartyConnectionPoint(std::move(type), busClient, manager) {
  // The handler captures this, so the object must stay at the same address for as long as the
  // parser can raise events.
  parser_.setEventHandler(
      [this](SWP08StreamParser::EventType event, const Bytes& bytes) { onParserEvent(event, bytes); });
}

ProbelConnection::~ProbelConnection() {
  // Both steps have to happen here, while the members still exist: the transmit thread holds a
  // reference to this object, and the base destructor runs only after parser_, tx_ and the rest
  // are gone.
  stopListening();
  endTxThread();
}

int ProbelConnection::start() {
  const int result = ThirdPartyConnectionPoint::start();
  // The transmit thread is started whatever the base class returned; the result passed on is the
  // base's alone.
  startTxThread();
  return result;
}

void ProbelConnection::disconnect() {
  ThirdPartyConnectionPoint::disconnect();
  endTxThread();
}

void ProbelConnection::startTxThread() {
  // Ends a thread left from an earlier start, so two of them never serve the same connection. The
  // new one is started before it is published in tx_, so queueMessage cannot reach a thread that
  // is not yet running.
  endTxThread();
  auto thread = std::make_unique<ProbelTxThread>(*this, ackWait_);
  thread->start();
  std::lock_guard<std::mutex> lock(txMutex_);
  tx_ = std::move(thread);
}

void ProbelConnection::endTxThread() {
  std::unique_ptr<ProbelTxThread> old;
  {
    // The pointer is taken out under the lock, but end and join run after it is released. Callers
    // of queueMessage then find tx_ empty and return at once instead of waiting for the join, and
    // a transmit thread that needs txMutex_ on its way out cannot deadlock. With no thread running
    // this does nothing, so it may be called repeatedly.
    std::lock_guard<std::mutex> lock(txMutex_);
    old = std::move(tx_);
  }
  if (old) {
    old->end();
    old->join();
  }
}

bool ProbelConnection::queueMessage(const Bytes& message) {
  std::lock_guard<std::mutex> lock(txMutex_);
  // False tells the caller that there is no transmit thread and the message was dropped; it is not
  // kept for a later start.
  if (!tx_) return false;
  return tx_->queueMessage(message);
}

void ProbelConnection::sendAcknowledgement(uint8_t byte) {
  std::lock_guard<std::mutex> lock(txMutex_);
  // Acknowledgements use an entry point of the transmit thread separate from that of ordinary
  // messages. Without a thread the byte is dropped.
  if (tx_) tx_->putItem2(byte);
}

void ProbelConnection::receive(const uint8_t* bytes, size_t length) {
  logRx(hexText(bytes, length));
  for (size_t i = 0; i < length; ++i) parser_.processByte(bytes[i]);
  // Without a timer, the end of the received block closes the batch: connects that arrived in the
  // same call go out as one list. With a window set and a timer in use, the list stays until the
  // timer or the split size sends it.
  if (!collated_.empty() && (batchCollationWindowTime_ms_.load() == 0 || !collatesByTimer())) {
    sendCollatedConnectList();
  }
}

void ProbelConnection::onParserEvent(SWP08StreamParser::EventType type, const Bytes& bytes) {
  switch (type) {
    case SWP08StreamParser::kAck: {
      // The braces limit the lock to this case. The kMessage case must not hold txMutex_, because
      // sendAcknowledgement and queueMessage take it themselves and a std::mutex cannot be locked
      // twice by one thread.
      std::lock_guard<std::mutex> lock(txMutex_);
      if (tx_) tx_->ackReceived();
      break;
    }
    case SWP08StreamParser::kNak:
      break;
    case SWP08StreamParser::kMessage:
      // The ACK is handed over before the message is processed, so the controller's
      // acknowledgement does not wait for cache lookups or bus commands. It confirms that the
      // frame arrived, not that the request was accepted: a message the handlers reject has been
      // acknowledged too.
      sendAcknowledgement(swp08::ACK);
      probel_process_msg(bytes);
      break;
    case SWP08StreamParser::kChecksumError:
      sendAcknowledgement(swp08::NAK);
      break;
  }
}

// ---- configuration ----

void ProbelConnection::setUseMatrixInsteadOfLevel(bool on) {
  useMatrixInsteadOfLevel_ = on;
  zlog(LOG_INFO, on ? "ProBel Use Matrix instead of Level = MATRIX\n" : "ProBel Use Matrix instead of Level = LEVELS\n");
}

void ProbelConnection::copyOptions(const ProbelConnection& other) {
  // The seven options copied here are the same ones loadFromJSON reads and toJSON writes; a new
  // option has to be added in all three places to survive an update and a save.
  setProtocolVariant(other.protocolVariant());
  setUseMatrixInsteadOfLevel(other.useMatrixInsteadOfLevel());
  setDoNotWaitForAckResponse(other.doNotWaitForAckResponse());
  setCollateBatchedConnects(other.collateBatchedConnects());
  setUnusedField(other.unusedField());
  setBatchCollationWindowTime_ms(other.batchCollationWindowTime_ms());
  setBatchCollationSplitAtSize(other.batchCollationSplitAtSize());
}

int ProbelConnection::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionPoint::loadFromJSON(json);
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  // Without a "details" object the options keep their current values, and the result is still that
  // of the base class.
  if (!cJSON_IsObject(details)) return result;
  int number = 0;
  bool flag = false;
  if (getIntItem(details, "protocolVariant", number)) {
    setProtocolVariant(number);
    zlog(LOG_INFO, "ProBel Protocol Variant = %d\n", protocolVariant());
  }
  if (getBoolOrNumberItem(details, "useMatrixInsteadOfLevel", flag)) {
    // Assigned directly rather than through the setter, which would write a log line of its own
    // besides the one below.
    useMatrixInsteadOfLevel_ = flag;
    zlog(LOG_INFO, "ProBel Use Matrix instead of Level = %d\n", flag ? 1 : 0);
  }
  if (cJSON_HasObjectItem(details, "doNotWaitForAckResponse")) {
    // Only a JSON true switches this on. Once the key is present, anything else, including the
    // number 1, switches it off; a missing key leaves the setting alone.
    flag = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(details, "doNotWaitForAckResponse"));
    setDoNotWaitForAckResponse(flag);
    zlog(LOG_INFO, flag ? "ProBel Send Packet Behaviour = SEND_WITHOUT_ACK\n"
                        : "ProBel Send Packet Behaviour = WAIT_FOR_ACK\n");
    zlog(LOG_INFO, "ProBel do not wait for ack response = %d\n", flag ? 1 : 0);
  }
  if (getBoolItem(details, "collateBatchedConnects", flag)) {
    setCollateBatchedConnects(flag);
    zlog(LOG_INFO, "ProBel collate batched connects = %d\n", flag ? 1 : 0);
  }
  if (getIntItem(details, "batchCollationWindowTime_ms", number)) {
    setBatchCollationWindowTime_ms(number);
    zlog(LOG_INFO, "ProBel batch Collation Window Time = %d\n", number);
  }
  if (getIntItem(details, "batchCollationSplitAtSize", number)) {
    setBatchCollationSplitAtSize(number);
    zlog(LOG_INFO, "ProBel batch Collation Split At Size = %d\n", number);
  }
  if (getIntItem(details, "unusedField", number)) {
    // Narrowed to one byte, so 260 is stored as 4; the log line prints the stored value and not
    // the one read.
    setUnusedField(static_cast<uint8_t>(number));
    zlog(LOG_INFO, "ProBel Unused Field = %d\n", unusedField());
  }
  return result;
}

cJSON* ProbelConnection::toJSON() const {
  cJSON* json = ThirdPartyConnectionPoint::toJSON();
  // Uses the key names loadFromJSON looks for, so a saved connection comes back with the same
  // options.
  cJSON* details = cJSON_AddObjectToObject(json, "details");
  cJSON_AddNumberToObject(details, "protocolVariant", protocolVariant());
  cJSON_AddBoolToObject(details, "useMatrixInsteadOfLevel", useMatrixInsteadOfLevel());
  cJSON_AddBoolToObject(details, "doNotWaitForAckResponse", doNotWaitForAckResponse());
  cJSON_AddBoolToObject(details, "collateBatchedConnects", collateBatchedConnects());
  cJSON_AddNumberToObject(details, "batchCollationWindowTime_ms",
                          static_cast<int32_t>(batchCollationWindowTime_ms()));
  cJSON_AddNumberToObject(details, "batchCollationSplitAtSize", batchCollationSplitAtSize());
  cJSON_AddNumberToObject(details, "unusedField", unusedField());
  return json;
}

void ProbelConnection::update(ConnectionPoint& other) {
  ThirdPartyConnectionPoint::update(other);
  // Only another ProbelConnection has these options to give; for a different type just the base
  // part is updated.
  if (auto* probel = dynamic_cast<ProbelConnection*>(&other)) copyOptions(*probel);
}

std::unique_ptr<ConnectedDevice> ProbelConnection::createDevice(const DeviceConnectionDetails& details) {
  return std::make_unique<ProbelRouter>(details);
}

void ProbelConnection::addDevice(std::unique_ptr<ConnectedDevice> device, bool notify) {
  if (!device) return;
  // Read before the move below, which leaves device empty. The id is then used to get the shared
  // pointer back from the base class, since a weak reference can only be made from that.
  const std::string uniqueID = device->getUniqueID();
  ThirdPartyConnectionPoint::addDevice(std::move(device), notify);
  std::shared_ptr<ConnectedDevice> added = findDevice(uniqueID);
  if (!added || dynamic_cast<ProbelMessageObserver*>(added.get()) == nullptr) return;
  // The list holds weak references, so following the traffic does not keep a removed device alive.
  // Only devices that implement ProbelMessageObserver get this far.
  std::lock_guard<std::mutex> lock(followersMutex_);
  // A device replaced or removed has expired; drop those on the way.
  followers_.erase(std::remove_if(followers_.begin(), followers_.end(),
                                  [](const std::weak_ptr<ConnectedDevice>& f) { return f.expired(); }),
                   followers_.end());
  followers_.push_back(added);
}

void ProbelConnection::offerToFollowers(uint8_t command, const Bytes& frame) {
  std::vector<std::shared_ptr<ConnectedDevice>> live;
  {
    // Strong references are collected under the lock and the devices called after it is released.
    // A follower may therefore cause addDevice to run without deadlocking on followersMutex_, and
    // it cannot be destroyed in the middle of its call.
    std::lock_guard<std::mutex> lock(followersMutex_);
    for (const auto& follower : followers_) {
      if (auto device = follower.lock()) live.push_back(std::move(device));
    }
  }
  for (const auto& device : live) {
    if (auto* observer = dynamic_cast<ProbelMessageObserver*>(device.get())) observer->probelMessage(command, frame);
  }
}

bool ProbelConnection::queueCrosspointConnect(uint32_t level, uint32_t destination, uint32_t source) {
  // The standard message has four bits for the level and ten for each number, so level 16 or
  // destination 1024 already needs the extended command 130. The choice here depends on size
  // alone; protocolVariant and the form of the last request play no part. The result is that of
  // queueMessage, false when there is no transmit thread.
  if (level > 15 || destination >= 1024 || source >= 1024) {
    Bytes out{130};
    appendMatrixLevel(out, level, true);
    append16(out, destination);
    append16(out, source);
    return queueMessage(out);
  }
  return queueMessage({2, ml(level), multiplier(destination, source), static_cast<uint8_t>(destination & 0x7F),
                       static_cast<uint8_t>(source & 0x7F)});
}

// ---- collation ----

void ProbelConnection::addToCollatedConnectList(const RouteOperation& operation) {
  const int64_t window = batchCollationWindowTime_ms_.load();
  // Worked out once, so the decision to start a timer and the decision to cancel it further down
  // agree even if the window is changed meanwhile.
  const bool timed = window != 0 && collatesByTimer();
  // Only the first operation of a batch starts the timer. Later ones do not extend it, so no
  // connect waits longer than one window because of those that follow.
  if (collated_.empty() && timed) {
    timespec when{};
    if (clock_gettime(CLOCK_MONOTONIC, &when) != 0) {
      fprintf(stderr, "Error getting time: %s. Aborting\n", strerror(errno));
      abort();
    }
    // Only the part below one second is added in nanoseconds; whole seconds go straight into
    // tv_sec. At 10.7 s with a window of 1500 ms, ns is 1200000000, which carries one second: 10 +
    // 1 + 1 = 12 s and 200000000 ns, that is 12.2 s.
    const int64_t ns = int64_t{when.tv_nsec} + (window % 1000) * 1000000;
    when.tv_sec += static_cast<time_t>(window / 1000 + ns / 1000000000);
    when.tv_nsec = static_cast<long>(ns % 1000000000);
    // Reached only with a negative window, because % keeps the sign in C++. At 10.1 s with -300 ms
    // the remainder is -200000000, which becomes 800000000 with one second borrowed: 9.8 s, a time
    // already past.
    if (when.tv_nsec < 0) {
      when.tv_nsec += 1000000000;
      --when.tv_sec;
    }
    printMonotonicStamp();
    printf("Started scheduled switch timer\n");
    fflush(stdout);
    scheduleEvent(when, [this](const std::error_code& error) {
      // The list may have been sent already by the time the timer fires, and an empty take list
      // must not go out. An event that ends with an error sends nothing.
      if (!error && !collated_.empty()) sendCollatedConnectList();
    });
  }
  collated_.push_back(operation);
  const int32_t split = batchCollationSplitAtSize_.load();
  // Counts the operation just added: with a split size of 3 the third connect sends the list at
  // once. A split size below 1 turns this limit off. The timer belongs to the batch just sent and
  // is cancelled, so that it does not cut the next batch short.
  if (split >= 1 && collated_.size() >= static_cast<size_t>(split)) {
    sendCollatedConnectList();
    if (timed) cancelEvent();
  }
}

void ProbelConnection::sendCollatedConnectList() {
  printMonotonicStamp();
  printf("Sending Connect List, size=%zu\n", collated_.size());
  fflush(stdout);
  // tellWhatIsRouted takes the list by value, so the answer callback owns a copy and still knows
  // the operations after the clear below.
  sendTakes(collated_, kProbelUserID, tellWhatIsRouted(collated_));
  collated_.clear();
}

// ---- message fields ----

uint8_t ProbelConnection::ml(uint32_t level) const {
  // The combined matrix and level byte of the standard form. Level 5 with unused field 3 gives
  // 0x53 in matrix mode and 0x05 in level mode. Only four bits of the level are kept, so 17 would
  // come out as 1; higher levels need the extended form.
  if (useMatrixInsteadOfLevel()) return static_cast<uint8_t>(((level & 15) << 4) | (unusedField() & 15));
  return static_cast<uint8_t>(level & 15);
}

void ProbelConnection::appendMatrixLevel(Bytes& out, uint32_t level, bool connected) const {
  // The extended form gives matrix and level a byte each. In matrix mode the level number travels
  // in the matrix byte, and the level byte is filler: the configured unused field when connected
  // is true, otherwise 0. In level mode the matrix is 0.
  if (useMatrixInsteadOfLevel()) {
    out.push_back(static_cast<uint8_t>(level));
    out.push_back(connected ? unusedField() : 0);
  } else {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(level));
  }
}

bool ProbelConnection::useExtendedForm(uint32_t destination, uint32_t source, const LevelMask& levels) const {
  // Size comes first, because numbers above 1023 cannot be written in the standard form whatever
  // variant is configured. Below that, variant 2 forces the extended form and variant 1 the
  // standard one; other values answer in the form the controller last used.
  if (destination > 1023 || source > 1023 || levels.getBitCount() > 16) return true;
  switch (protocolVariant()) {
    case 2: return true;
    case 1: return false;
    default: return lastRequestExtended();
  }
}

int ProbelConnection::destinationCount() const {
  // Without a cache or a description the count is 0, and the tally dumps that loop up to it send
  // no message.
  TolkaStatusCache* cache = getStatusCache();
  auto description = cache ? cache->getDescription() : nullptr;
  return description ? countFromRanges(description->destinationRanges) : 0;
}

int ProbelConnection::sourceCount() const {
  TolkaStatusCache* cache = getStatusCache();
  auto description = cache ? cache->getDescription() : nullptr;
  return description ? countFromRanges(description->sourceRanges) : 0;
}

ThirdPartyDBCache& ProbelConnection::labels() const {
  // A label cache set on this connection takes precedence; otherwise the one shared instance is
  // used.
  return labelCache_ ? *labelCache_ : ThirdPartyDBCache::instance();
}

// ---- dispatcher ----

void ProbelConnection::probel_process_msg(const Bytes& frame) {
  // DLE STX, at least the command, BTC CHK DLE ETX.
  if (frame.size() < 7) return;
  // Two framing bytes are cut from the front and four from the back, so the shortest accepted
  // frame of 7 bytes leaves just the command. From here on msg[0] is the command and msg[1] the
  // first data byte, which is how the handlers count.
  const Bytes msg(frame.begin() + 2, frame.end() - 4);
  const uint8_t command = msg[0];
  // Observers get the whole frame with its framing, and before any check, so they also see
  // commands that are unsupported or too short to be handled.
  if (observer_ != nullptr) observer_->probelMessage(command, frame);
  offerToFollowers(command, frame);
  // Kept for useExtendedForm, which lets later messages follow the form of this command. It has to
  // be set before the handlers run, since salvoGroupTally relies on it for its own reply.
  lastRequestExtended_ = command > 128;

  // Name queries are offered first and, when taken, skip the length table and the switch below.
  if (processNameQuery(command, msg)) return;
  const int needed = requiredDataBytes(command);
  // The + 1 accounts for the command byte at the front: command 1 needs 3 data bytes, so msg must
  // hold at least 4. A short message is logged and dropped here, before a handler can read past
  // its end.
  if (needed > 0 && msg.size() < static_cast<size_t>(needed) + 1) {
    zlog(LOG_WARNING, "PROBEL Rx command %d: message too short (%zu data bytes, %d needed)\n", command,
         msg.size() - 1, needed);
    return;
  }
  switch (command) {
    case 1: crosspointInterrogate(msg, false); break;
    case 2: crosspointConnect(msg, false); break;
    case 4: break;  // a CONNECTED from an external router: the observer has seen it
    case 10: protectInterrogate(msg, false); break;
    case 12: protectConnect(msg, false, true); break;
    case 14: protectConnect(msg, false, false); break;
    case 19: protectTallyDump(msg, false); break;
    case 21: crosspointTallyDump(msg, false); break;
    case 120: connectOnGo(msg, false); break;
    case 121: goGroupSalvo(msg); break;
    case 124: salvoGroupTally(msg); break;
    case 129: crosspointInterrogate(msg, true); break;
    case 130: crosspointConnect(msg, true); break;
    case 138: protectInterrogate(msg, true); break;
    case 140: protectConnect(msg, true, true); break;
    case 142: protectConnect(msg, true, false); break;
    case 147: protectTallyDump(msg, true); break;
    case 149: crosspointTallyDump(msg, true); break;
    case 248: connectOnGo(msg, true); break;
    default: zlog(LOG_INFO, "PROBEL Rx Unsupported Command: %d\n", command); break;
  }
}

namespace {

// The level and matrix of a request and whether its matrix is acceptable.
struct Address {
  uint32_t matrix;
  uint32_t level;
  bool matrixOk;
};

// One byte holds the matrix in its high nibble and the level in its low one. In matrix mode the
// matrix serves as the level and the low nibble is ignored, so 0x35 means level 3. In level mode
// 0x35 is level 5 on matrix 3, which is refused because only matrix 0 exists there.
Address standardAddress(uint8_t mlByte, bool useMatrix) {
  const uint32_t matrix = mlByte >> 4;
  return {matrix, useMatrix ? matrix : (mlByte & 15u), useMatrix || matrix == 0};
}

Address extendedAddress(uint8_t matrixByte, uint8_t levelByte, bool useMatrix) {
  return {matrixByte, useMatrix ? matrixByte : levelByte, useMatrix || matrixByte == 0};
}

// The reverse of multiplier: msg[2] = 0x25 and msg[3] = 44 give 44 + 128 * 2 = 300. The low byte
// is not masked to 7 bits, so a byte above 127 can push the result to 1151; the handlers' checks
// against 1023 matter for the standard form too.
uint32_t standardDestination(const Bytes& msg) { return msg[3] + 128u * ((msg[2] >> 4) & 7); }
uint32_t standardSource(const Bytes& msg, size_t at) { return msg[at] + 128u * (msg[2] & 7); }

}  // namespace

void ProbelConnection::crosspointInterrogate(const Bytes& msg, bool extended) {
  const Address a = extended ? extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel())
                             : standardAddress(msg[1], useMatrixInsteadOfLevel());
  const uint32_t dest = extended ? read16(msg, 3) : standardDestination(msg);
  if (extended) {
    zlog(LOG_INFO, "PROBEL Rx XTNDED_CROSSPOINT_INTERROGATE_REQ: dest=%d, level=%d, matrix=%d\n", dest, a.level,
         a.matrix);
  } else {
    zlog(LOG_INFO, "PROBEL Rx CROSSPOINT_INTERROGATE_REQ: dest=%d, level=%d, matrix=%d\n", dest, a.level, a.matrix);
  }
  if (!a.matrixOk || dest > (extended ? kExtendedLimit : 1023)) {
    zlog(LOG_WARNING, extended ? "PROBEL Rx XTNDED_CROSSPOINT_INTERROGATE_REQ: invalid matrix, level or destination\n"
                               : "PROBEL Rx CROSSPOINT_INTERROGATE_REQ: invalid matrix, level or destination\n");
    return;
  }
  TolkaStatusCache* cache = getStatusCache();
  // A missing cache is treated like an unknown source. Either way the request gets no tally, only
  // the ACK already queued.
  const int source = cache ? cache->getSource(static_cast<int32_t>(dest), static_cast<int32_t>(a.level)) : -1;
  zlog(LOG_DEBUG, "%s src=%d\n", kProcessMsg, source);
  if (source < 0) return;
  const uint32_t src = static_cast<uint32_t>(source);
  // A source above 1023 does not fit the standard tally: it goes extended.
  if (extended || src > 1023) {
    Bytes out{131};
    // The reply repeats the address bytes of the request instead of building them anew, so the
    // controller finds its own matrix and level in it. When a standard request has to be answered
    // in the extended form, its one address byte is split into two: 0x35 becomes 3 and 5.
    if (extended) {
      out.push_back(msg[1]);
      out.push_back(msg[2]);
    } else {
      out.push_back(static_cast<uint8_t>(msg[1] >> 4));
      out.push_back(static_cast<uint8_t>(msg[1] & 15));
    }
    append16(out, dest);
    append16(out, src);
    queueMessage(out);
    return;
  }
  queueMessage({3, msg[1], multiplier(dest, src), msg[3], static_cast<uint8_t>(src & 0x7F)});
}

void ProbelConnection::crosspointConnect(const Bytes& msg, bool extended) {
  Address a{};
  uint32_t dest = 0;
  uint32_t src = 0;
  if (extended) {
    a = extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel());
    dest = read16(msg, 3);
    src = read16(msg, 5);
    zlog(LOG_INFO, "PROBEL XTNDED_CROSSPOINT_CONNECT_REQ: dest=%u, src=%u, level=%u, matrix=%u\n", dest, src, a.level,
         a.matrix);
  } else {
    a = standardAddress(msg[1], useMatrixInsteadOfLevel());
    dest = standardDestination(msg);
    src = standardSource(msg, 4);
    zlog(LOG_INFO, "PROBEL CROSSPOINT_CONNECT_REQ: dest=%d, src=%d, level=%d, matrix=%d\n", dest, src, a.level,
         a.matrix);
  }
  const uint32_t limit = extended ? kExtendedLimit : 1023;
  // The level limit is needed here and not in the interrogate handlers, because the level goes
  // into the LevelMask of a route operation rather than into a cache lookup.
  if (!a.matrixOk || dest > limit || src > limit || a.level > kMaxOperationLevel) {
    zlog(LOG_WARNING, extended ? "PROBEL Rx XTNDED_CROSSPOINT_CONNECT_REQ: invalid matrix, level, source or destination\n"
                               : "PROBEL Rx CROSSPOINT_CONNECT_REQ: invalid matrix, level, source or destination\n");
    return;
  }
  RouteOperation operation(static_cast<int32_t>(dest), LevelMask{a.level}, static_cast<int32_t>(src), false);
  // With collation on, the take waits in collated_ for receive, the timer or the split size to
  // send it. Otherwise it goes to the bus at once. No reply is queued here in either case.
  if (collateBatchedConnects_) {
    addToCollatedConnectList(operation);
  } else {
    sendTake(operation, tellWhatIsRouted({operation}));
  }
}

void ProbelConnection::protectInterrogate(const Bytes& msg, bool extended) {
  const Address a = extended ? extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel())
                             : standardAddress(msg[1], useMatrixInsteadOfLevel());
  const uint32_t dest = extended ? read16(msg, 3) : standardDestination(msg);
  zlog(LOG_INFO, extended ? "PROBEL XTNDED_PROTECT_INTERROGATE_REQ: level=%d, matrix=%d\n"
                          : "PROBEL PROTECT_INTERROGATE_REQ: level=%d, matrix=%d\n",
       a.level, a.matrix);
  if (!a.matrixOk || dest > (extended ? kExtendedLimit : 1023)) {
    zlog(LOG_WARNING, extended ? "PROBEL Rx XTNDED_PROTECT_INTERROGATE_REQ: invalid matrix or level\n"
                               : "PROBEL Rx PROTECT_INTERROGATE_REQ: invalid matrix or level\n");
    return;
  }
  TolkaStatusCache* cache = getStatusCache();
  ProtectStatusItem item;
  // An unknown destination gets no reply, unlike in the tally dump, where its place has to be
  // filled with an unprotected word.
  if (cache == nullptr || !cache->getProtect(static_cast<int32_t>(dest), static_cast<int32_t>(a.level), item)) {
    zlog(LOG_WARNING, "Probel Tx: invalid protect status\n");
    return;
  }
  // Only states 1 and 2 are reported as held, with their owner. Other states go out as state 0 and
  // device 0, so an owner left in the item is not shown: state 0 with owner 40 is sent as 0 and 0.
  const bool held = item.state == 1 || item.state == 2;
  const uint8_t state = held ? static_cast<uint8_t>(item.state) : 0;
  uint32_t device = held ? item.owner : 0;
  // Ten bits are all the device gets in the standard form, and the same ceiling is applied to the
  // extended reply. An owner of 2000 is reported as 1023 instead of being cut down to a different,
  // plausible device.
  if (device > 1023) {
    zlog(LOG_WARNING, "Probel protect status - Device %d outside allowable range in SW-P-08\n", device);
    device = 1023;
  }
  if (extended) {
    Bytes out{139};
    appendMatrixLevel(out, a.level, false);
    out.push_back(state);
    append16(out, dest);
    append16(out, device);
    queueMessage(out);
  } else {
    queueMessage({11, ml(a.level), state, multiplier(dest, device), static_cast<uint8_t>(dest & 0x7F),
                  static_cast<uint8_t>(device & 0x7F)});
  }
}

void ProbelConnection::protectConnect(const Bytes& msg, bool extended, bool connect) {
  Address a{};
  uint32_t dest = 0;
  uint32_t device = 0;
  if (extended) {
    a = extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel());
    dest = read16(msg, 3);
    device = read16(msg, 5);
    if (connect) {
      zlog(LOG_INFO, "PROBEL XTNDED_PROTECT_CONNECT_REQ: level=%d, matrix=%d, dest=%d, device=%d\n", a.level,
           a.matrix, dest, device);
    } else {
      zlog(LOG_INFO, "PROBEL XTNDED_PROTECT_DISCONNECT_REQ: level=%d, matrix=%d\n", a.level, a.matrix);
    }
  } else {
    a = standardAddress(msg[1], useMatrixInsteadOfLevel());
    dest = standardDestination(msg);
    device = standardSource(msg, 4);
    if (connect) {
      zlog(LOG_INFO, "PROBEL PROTECT_CONNECT_REQ: level=%d, matrix=%d, dest=%d, device=%d\n", a.level, a.matrix, dest,
           device);
    } else {
      zlog(LOG_INFO, "PROBEL PROTECT_DISCONNECT_REQ: level=%d, matrix=%d\n", a.level, a.matrix);
    }
  }
  // Device 65535 is outside the protocol's numbers, and as a user id it
  // would pass every protect and lock of the router.
  const uint32_t limit = extended ? kExtendedLimit : 1023;
  if (!a.matrixOk || dest > limit || device > limit || a.level > kMaxOperationLevel) {
    if (extended) {
      zlog(LOG_WARNING, connect ? "PROBEL Rx XTNDED_PROTECT_CONNECT_REQ: invalid matrix or level\n"
                                : "PROBEL Rx XTNDED_PROTECT_DISCONNECT_REQ: invalid matrix or level\n");
    } else {
      zlog(LOG_WARNING, connect ? "PROBEL Rx PROTECT_CONNECT_REQ: invalid matrix or level\n"
                                : "PROBEL Rx PROTECT_DISCONNECT_REQ: invalid matrix or level\n");
    }
    return;
  }
  RouteOperation operation(static_cast<int32_t>(dest), LevelMask{a.level});
  // The protocol's device number becomes the user id of the bus command, so the router sees the
  // protect or unprotect as coming from that device.
  operation.setUserID(static_cast<int32_t>(device));
  CMDMessage message(operation, connect ? "prot" : "unprot");
  sendRouteCommand(message, connect ? "protect" : "unprotect", RouteAnswers::Kind::kAnswered);
}

void ProbelConnection::protectTallyDump(const Bytes& msg, bool extended) {
  const Address a = extended ? extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel())
                             : standardAddress(msg[1], useMatrixInsteadOfLevel());
  const uint32_t dest = extended ? read16(msg, 3) : standardDestination(msg);
  zlog(LOG_INFO, extended ? "PROBEL XTNDED_PROTECT_TALLY_DUMP_REQ: level=%d, matrix=%d, dest=%d\n"
                          : "PROBEL PROTECT_TALLY_DUMP_REQ: level=%d, matrix=%d, dest=%d\n",
       a.level, a.matrix, dest);
  if (!a.matrixOk || dest > (extended ? kExtendedLimit : 1023)) {
    zlog(LOG_WARNING, extended ? "PROBEL Rx XTNDED_PROTECT_TALLY_DUMP_REQ: invalid matrix, dest or level\n"
                               : "PROBEL Rx PROTECT_TALLY_DUMP_REQ: invalid matrix, dest or level\n");
    return;
  }
  const unsigned total = static_cast<unsigned>(destinationCount());
  // The loop condition keeps first below total, so total - first cannot wrap around; the last
  // message carries whatever remains.
  for (unsigned first = 0; first < total; first += kDumpBatch) {
    send_tally_dump_batch(first, std::min<unsigned>(kDumpBatch, total - first), a.level, extended);
  }
}

void ProbelConnection::send_tally_dump_batch(unsigned int first, unsigned int count, unsigned int level,
                                             bool extended) {
  Bytes out;
  if (extended) {
    out.push_back(148);
    appendMatrixLevel(out, level, false);
  } else {
    out.push_back(20);
    out.push_back(ml(level));
  }
  // The count travels in one byte, so a batch must never hold more than 255 destinations. The
  // words follow in order from first, without a destination number of their own.
  out.push_back(static_cast<uint8_t>(count));
  append16(out, first);
  TolkaStatusCache* cache = getStatusCache();
  for (unsigned dest = first; dest < first + count; ++dest) {
    ProtectStatusItem item;
    uint32_t word = 0;
    // A destination the cache does not hold is sent unprotected, so the
    // words always match the count.
    if (cache != nullptr && cache->getProtect(static_cast<int32_t>(dest), static_cast<int32_t>(level), item) &&
        item.state != 0) {
      uint32_t device = item.owner;
      if (device > 1023) {
        zlog(LOG_WARNING, "Probel - unsupported Device ID: %d\n", device);
        device = 1023;
      }
      // State in the top four bits, device below them: state 2 held by device 5 gives 2 * 4096 + 5
      // = 8197, or 0x2005. Capping the device at 1023 keeps it from spilling into the state bits.
      word = (static_cast<uint32_t>(item.state) & 0xF) * 4096 + device;
    }
    zlog(LOG_DEBUG, "%d:%s  deviceProtectData=0x%x(%d) ......\n", __LINE__, kDumpBatchWhere, word, word);
    append16(out, word);
  }
  queueMessage(out);
}

void ProbelConnection::crosspointTallyDump(const Bytes& msg, bool extended) {
  const Address a = extended ? extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel())
                             : standardAddress(msg[1], useMatrixInsteadOfLevel());
  zlog(LOG_INFO, extended ? "PROBEL XTNDED_XPOINT_TALLY_DUMP_REQ: level=%d, matrix=%d\n"
                          : "PROBEL CROSSPOINT_TALLY_DUMP_REQ: level=%d, matrix=%d\n",
       a.level, a.matrix);
  if (!a.matrixOk) {
    zlog(LOG_WARNING, extended ? "PROBEL Rx XTNDED_XPOINT_TALLY_DUMP_REQ: invalid matrix or level\n"
                               : "PROBEL Rx PROBEL_XPOINT_TALLY_DUMP_REQ: invalid matrix or level\n");
    return;
  }
  // The standard dump stops after destination 1023, the last one the standard requests can
  // address; a wider router needs the extended request to list the rest.
  const unsigned total = std::min<unsigned>(static_cast<unsigned>(destinationCount()), extended ? 65535 : 1024);
  TolkaStatusCache* cache = getStatusCache();
  for (unsigned first = 0; first < total; first += kDumpBatch) {
    const unsigned count = std::min<unsigned>(kDumpBatch, total - first);
    Bytes out;
    if (extended) {
      out.push_back(151);
      appendMatrixLevel(out, a.level, false);
    } else {
      out.push_back(23);
      out.push_back(ml(a.level));
    }
    out.push_back(static_cast<uint8_t>(count));
    append16(out, first);
    for (unsigned dest = first; dest < first + count; ++dest) {
      const int source = cache ? cache->getSource(static_cast<int32_t>(dest), static_cast<int32_t>(a.level)) : -1;
      // 0xFFFF marks a destination whose source is unknown. It has to be sent rather than left
      // out, because the receiver finds each destination by its position after first.
      append16(out, source < 0 ? 0xFFFF : static_cast<uint32_t>(source));
    }
    queueMessage(out);
  }
}

// ---- salvo groups ----

void ProbelConnection::connectOnGo(const Bytes& msg, bool extended) {
  Address a{};
  uint32_t dest = 0;
  uint32_t src = 0;
  uint8_t salvo = 0;
  if (extended) {
    // The matrix byte must be 0 whichever field carries the level.
    if (msg[1] != 0) return;
    a = extendedAddress(msg[1], msg[2], useMatrixInsteadOfLevel());
    dest = read16(msg, 3);
    src = read16(msg, 5);
    salvo = msg[7];
  } else {
    if ((msg[1] >> 4) != 0) return;
    a = standardAddress(msg[1], useMatrixInsteadOfLevel());
    dest = standardDestination(msg);
    src = standardSource(msg, 4);
    salvo = msg[5];
  }
  // The salvo number indexes salvoGroups_ directly, so this check has to come before the group is
  // looked up.
  if (salvo >= kSalvoGroups) return;
  if (a.level > kMaxOperationLevel) {
    zlog(LOG_WARNING, "PROBEL Rx %s: invalid level %u\n",
         extended ? "XTNDED_CONNECT_ON_GO_GROUP_SALVO" : "CONNECT_ON_GO_GROUP_SALVO", a.level);
    return;
  }
  std::vector<SalvoEntry>& group = salvoGroups_[salvo];
  // Groups grow with every request and stay until they are cleared, so the size is limited here. A
  // refused entry gets no confirmation, which is how the controller can tell that it was not
  // stored.
  if (group.size() >= kMaxSalvoGroupSize) {
    zlog(LOG_WARNING, "PROBEL Rx connect on go: salvo group %d is full (%zu entries)\n", salvo, group.size());
    return;
  }
  // Nothing is switched yet. Entries keep their order of arrival, which is the order goGroupSalvo
  // sends them in and the index salvoGroupTally reads them by.
  group.push_back({static_cast<int32_t>(dest), a.level, static_cast<int32_t>(src)});
  if (extended) {
    Bytes out{250, msg[1], static_cast<uint8_t>(a.level)};
    append16(out, dest);
    append16(out, src);
    out.push_back(salvo);
    queueMessage(out);
  } else {
    queueMessage({122, ml(a.level), multiplier(dest, src), static_cast<uint8_t>(dest & 0x7F),
                  static_cast<uint8_t>(src & 0x7F), salvo});
  }
}

void ProbelConnection::goGroupSalvo(const Bytes& msg) {
  const uint8_t action = msg[1];
  const uint8_t salvo = msg[2];
  if (salvo >= kSalvoGroups) return;
  std::vector<SalvoEntry>& group = salvoGroups_[salvo];
  // The status byte in the reply is 2 for an empty group, 1 for a cleared one and 0 for one that
  // is being sent. The empty case is tested first, so clearing an empty group also answers 2.
  if (group.empty()) {
    queueMessage({123, 2, salvo});
    return;
  }
  if (action == 1) {
    group.clear();
    queueMessage({123, 1, salvo});
    return;
  }
  // Queued before the takes are sent, so it says the salvo was started, not that its routes were
  // made; takes that fail are reported through the tellWhatIsRouted callback. The group is not
  // emptied, and another go sends the same entries again.
  queueMessage({123, 0, salvo});
  std::vector<RouteOperation> operations;
  operations.reserve(group.size());
  for (const SalvoEntry& entry : group) {
    operations.emplace_back(entry.destination, LevelMask{entry.level}, entry.source, false);
  }
  sendTakes(operations, kProbelUserID, tellWhatIsRouted(operations));
}

void ProbelConnection::salvoGroupTally(const Bytes& msg) {
  const uint8_t g = msg[1];
  const uint8_t i = msg[2];
  uint32_t dest = 0;
  uint32_t level = 0;
  int32_t source = 0;
  // Starts as 2, nothing stored at this place, and goes out with zeros for the other fields. For a
  // group of three entries, index 0 and 1 give 0, index 2 gives 1 for the last one, and index 3
  // gives 2, so a controller can walk a group without knowing its size.
  uint8_t validity = 2;
  if (g < kSalvoGroups && i < salvoGroups_[g].size()) {
    const SalvoEntry& entry = salvoGroups_[g][i];
    dest = static_cast<uint32_t>(entry.destination);
    level = entry.level;
    source = entry.source;
    validity = (i + 1u == salvoGroups_[g].size()) ? 1 : 0;
  }
  // The reply form is chosen from the stored numbers and the variant, so a standard request can
  // still get the extended reply 253 when an entry was stored with a number above 1023.
  if (useExtendedForm(dest, static_cast<uint32_t>(source), LevelMask{level})) {
    Bytes out{253};
    appendMatrixLevel(out, level, false);
    append16(out, dest);
    append16(out, static_cast<uint32_t>(source) & 0xFFFF);
    out.insert(out.end(), {g, i, validity});
    queueMessage(out);
  } else {
    queueMessage({125, ml(level), multiplier(dest, source), static_cast<uint8_t>(dest & 0x7F),
                  static_cast<uint8_t>(source & 0x7F), g, i, validity});
  }
}

// ---- notifications ----

RouteAnswers::Callback ProbelConnection::tellWhatIsRouted(std::vector<RouteOperation> operations) {
  // The callback captures this and must not run after the connection is gone. It owns its copy of
  // the operations, since the caller's list may be cleared before the answer arrives. On success
  // it does nothing.
  return [this, operations = std::move(operations)](const RouteAnswers::Outcome& outcome) {
    if (outcome.status == STATUS_OK) return;
    // CONNECTED is how a router says what a destination holds: a take that
    // was not made leaves the source it had.
    const std::vector<RouteOperation> now = routedNow(operations);
    // Goes through statusChanged like an ordinary change. If destination 12 holds source 3 and a
    // take to source 7 is refused, the controller is told that 12 is connected to 3.
    if (!now.empty()) statusChanged(now);
  };
}

void ProbelConnection::statusChanged(const std::vector<RouteOperation>& operations) {
  zlog(LOG_DEBUG, "%s entering ......\n", kStatusChanged);
  const uint32_t maxLevels = static_cast<uint32_t>(getMaxLevels());
  for (const RouteOperation& operation : operations) {
    for (const RouteOperation::CrosspointStatus& xp : operation.expandSources()) {
      const uint32_t dest = static_cast<uint32_t>(xp.destination);
      const uint32_t src = static_cast<uint32_t>(xp.source);
      // Chosen once per crosspoint, from its numbers and all of its levels together, so all levels
      // of one crosspoint go out in the same form. A source of -1 turns into a very large unsigned
      // number here, which selects the extended form and is written as 0xFFFF.
      const bool extended = useExtendedForm(dest, src, xp.levels);
      // A message names a single level, so a route on levels 0, 1 and 2 is sent as three messages.
      for (uint32_t level : xp.levels.toLevelList()) {
        if (extended) {
          // The level has to fit into one byte of the extended message. The standard branch below
          // instead skips levels beyond those the connection is set up for.
          if (level >= 255) continue;
          Bytes out{132};
          appendMatrixLevel(out, level, true);
          append16(out, dest);
          append16(out, src);
          out.push_back(0);
          queueMessage(out);
        } else {
          if (level >= maxLevels) continue;
          queueMessage({4, ml(level), multiplier(dest, xp.source), static_cast<uint8_t>(dest & 0x7F),
                        static_cast<uint8_t>(src & 0x7F)});
        }
      }
    }
    for (const RouteOperation::CrosspointProtect& p : operation.expandProtects()) {
      const uint32_t dest = static_cast<uint32_t>(p.destination);
      const bool held = p.item.state == 1 || p.item.state == 2;
      const uint8_t state = held ? static_cast<uint8_t>(p.item.state) : 0;
      const uint32_t device = p.item.owner;
      // A device above 1023 does not fit the standard form: it goes extended.
      const bool extended = useExtendedForm(dest, device, p.levels);
      for (uint32_t level : p.levels.toLevelList()) {
        if (extended) {
          if (level >= 255) continue;
          // The command itself says whether the destination is protected: 141 or 13 when it is
          // held, 143 or 15 when it is not. The state byte repeats it with the exact state, 1 or
          // 2, and any other state is reported as not held, as in protectInterrogate.
          Bytes out{static_cast<uint8_t>(state != 0 ? 141 : 143)};
          appendMatrixLevel(out, level, false);
          out.push_back(state);
          append16(out, dest);
          append16(out, device);
          queueMessage(out);
        } else {
          if (level >= maxLevels) continue;
          queueMessage({static_cast<uint8_t>(state != 0 ? 13 : 15), ml(level), state, multiplier(dest, device),
                        static_cast<uint8_t>(dest & 0x7F), static_cast<uint8_t>(device & 0x7F)});
        }
      }
    }
  }
}
