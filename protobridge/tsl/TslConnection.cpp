/*
 * Carries tallies both ways between the bus and one display link. Outgoing packets enter through
 * queueUMDPacket, wait in the transmit stream and come back on its thread to sendUMDPacket, which
 * encodes them for the link's version and calls the subclass's sendBytes. Incoming bytes pass
 * through receive to the receiver, whose callback hands decoded packets to sendTallyToBus.
 * rxMutex_ guards the receiver and streamMutex_ the stream with its timing, while the two v5.0
 * flags are atomics read afresh for each send or receive.
 */
#include "protobridge/tsl/TslConnection.h"

#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

TslConnection::TslConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : ThirdPartyConnectionPoint(tsl::versionName(version), busClient, manager), version_(version) {
  setPacketLog(thirdPartyCommsLog());
  setReceiveIdlePeriod(tsl::kIdleResetMs);
}

// Finds nothing to do when the subclass destructor has already ended the stream, since endTxStream
// takes the pointer out.
TslConnection::~TslConnection() { endTxStream(); }

// Replaces the whole receiver, so a partly received message goes with the old one. The framing
// flags need no copying, because receive sets them before each use.
void TslConnection::setReceiveIdlePeriod(long ms) {
  std::lock_guard<std::mutex> lock(rxMutex_);
  idlePeriodMs_ = ms;
  receiver_ = std::make_unique<tsl::TslReceiver>(
      version_, [this](const UMDTallyPacket& packet) { sendTallyToBus({packet}); }, ms);
}

// Missing details leave all settings as they are, and delays of zero or less are ignored. The
// setters run before streamMutex_ is taken; the lock is only for the stream.
int TslConnection::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionPoint::loadFromJSON(json);
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  if (!cJSON_IsObject(details)) return result;
  bool flag = false;
  if (getBoolItem(details, "wrapping", flag)) setWrapping(flag);
  if (getBoolItem(details, "byteCountIncludesPBC", flag)) setByteCountIncludesPBC(flag);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) {
    int number = 0;
    if (getIntItem(details, "interMessageDelay", number) && number > 0)
      stream_->setInterMessageDelay(std::chrono::milliseconds(number));
    if (getIntItem(details, "refreshCyclePeriod", number) && number > 0)
      stream_->setRefreshCyclePeriod(std::chrono::seconds(number));
  }
  return result;
}

// The refresh period is written in whole seconds, rounded down: 1500 ms is saved as 1. Timing
// appears only while a stream exists, the framing flags only for v5.0.
cJSON* TslConnection::toJSON() const {
  cJSON* json = ThirdPartyConnectionPoint::toJSON();
  if (!json) return json;
  cJSON* details = cJSON_AddObjectToObject(json, "details");
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (stream_) {
      cJSON_AddNumberToObject(details, "interMessageDelay", static_cast<double>(stream_->interMessageDelay().count()));
      cJSON_AddNumberToObject(
          details, "refreshCyclePeriod",
          static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(stream_->refreshCyclePeriod()).count()));
    }
  }
  if (version_ == tsl::kV50) {
    cJSON_AddBoolToObject(details, "wrapping", wrapping());
    cJSON_AddBoolToObject(details, "byteCountIncludesPBC", byteCountIncludesPBC());
  }
  return json;
}

// The setter is virtual, so each kind of link decides whether to store the value. A point that is
// not a TSL link gets only the base's update.
void TslConnection::update(ConnectionPoint& other) {
  ThirdPartyConnectionPoint::update(other);
  if (auto* tslOther = dynamic_cast<TslConnection*>(&other)) setWrapping(tslOther->wrapping());
}

void TslConnection::setWrapping(bool) {
  std::printf("Setting TSL5 Stream Delimiting param for %s type. Ignoring.\n", typeText().c_str());
}

void TslConnection::setByteCountIncludesPBC(bool includes) {
  if (version_ != tsl::kV50) {
    std::printf("Setting TSL5 ByteCount param for %s type. Ignoring.\n", typeText().c_str());
    return;
  }
  includesPBC_ = includes;
}

void TslConnection::receive(const uint8_t* bytes, size_t length) {
  zlog(LOG_DEBUG, "TslConnection::receive %zu bytes\n", length);
  const std::string text = hexDump(bytes, length);
  zlog(LOG_INFO, "%s receive: %s\n", getUniqueID().c_str(), text.c_str());
  logRx(text);
  // An empty read is logged but never reaches the receiver.
  if (length == 0) return;
  static const char* const kReceived[] = {"tsl rcvd v301", "tsl rcvd v400", "tsl rcvd v500"};
  // The range check also keeps the array index within bounds.
  if (version_ >= tsl::kV31 && version_ <= tsl::kV50 && zorvix::verbose()) std::printf("%s\n", kReceived[version_]);
  std::lock_guard<std::mutex> lock(rxMutex_);
  // Set on every call because the flags can change between reads; a datagram link always gets
  // false.
  receiver_->setWrapping(isStreamTransport() && wrapping());
  receiver_->setByteCountIncludesPBC(byteCountIncludesPBC());
  receiver_->receive(bytes, length);
}

// Returns false for an unknown version, a packet the v5.0 encoder refuses or a failed send. Only
// bytes that went out are logged.
bool TslConnection::sendUMDPacket(const UMDTallyPacket& packet) {
  std::vector<uint8_t> bytes;
  const char* line = nullptr;
  switch (version_) {
    case tsl::kV31:
      bytes = tsl::encodeV301(packet);
      line = "sent TSL v301 outgoing";
      break;
    case tsl::kV40:
      bytes = tsl::encodeV400(packet);
      line = "sent TSL v400 outgoing";
      break;
    case tsl::kV50:
      if (!tsl::encodeV500(packet, {wrapping() && isStreamTransport(), byteCountIncludesPBC()}, bytes)) return false;
      line = "sent TSL v500 outgoing";
      break;
    default:
      return false;
  }
  const bool sent = sendBytes(bytes);
  if (sent) {
    logTx(hexDump(bytes.data(), bytes.size()));
    if (zorvix::verbose()) std::printf("%s\n", line);
  }
  return sent;
}

void TslConnection::queueUMDPacket(std::shared_ptr<const UMDTallyPacket> packet) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) stream_->enqueue(std::move(packet));
}

// Each packet is offered to the cache, and when it lets none through no message is sent.
void TslConnection::sendTallyToBus(const std::vector<UMDTallyPacket>& packets) {
  CJSONPtr items(cJSON_CreateArray());
  for (const UMDTallyPacket& packet : packets)
    if (cache_.addUMDPacketToCache(packet)) cJSON_AddItemToArray(items.get(), packet.toJSON());
  if (cJSON_GetArraySize(items.get()) == 0) return;
  if (zorvix::verbose()) std::printf("SENDING tlkint tally\n%s\n", jsonToString(items.get()).c_str());
  ITolkInternalClient* bus = getBusClient();
  if (!bus) return;
  cJSON* param = cJSON_CreateObject();
  // release() gives the array to param, which frees its children; keeping it in items as well
  // would free it twice.
  cJSON_AddItemToObject(param, "tally", items.release());
  SETMessage message("tally", param);
  bus->sendMessage(message);
}

bool TslConnection::hasTxStream() const {
  std::lock_guard<std::mutex> lock(streamMutex_);
  return stream_ != nullptr;
}

// Stores the values for a stream started later and also passes them to one already running.
void TslConnection::setStreamTiming(std::chrono::milliseconds interMessageDelay,
                                    std::chrono::milliseconds refreshCyclePeriod) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  interMessageDelay_ = interMessageDelay;
  refreshCyclePeriod_ = refreshCyclePeriod;
  if (stream_) {
    stream_->setInterMessageDelay(interMessageDelay);
    stream_->setRefreshCyclePeriod(refreshCyclePeriod);
  }
}

// Calling it again while a stream exists changes nothing. The timing is set before start() so that
// the thread never runs on other values.
void TslConnection::startTxStream() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) return;
  stream_ = std::make_unique<TslTxStreamThread>([this](const UMDTallyPacket& packet) { sendUMDPacket(packet); });
  stream_->setInterMessageDelay(interMessageDelay_);
  stream_->setRefreshCyclePeriod(refreshCyclePeriod_);
  stream_->start();
}

// The pointer is taken out under the lock but the thread is joined outside it, so queueUMDPacket
// and toJSON don't wait for the join; they find no stream and carry on.
void TslConnection::endTxStream() {
  std::unique_ptr<TslTxStreamThread> stream;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    stream = std::move(stream_);
  }
  if (stream) {
    stream->end();
    stream->join();
  }
}
