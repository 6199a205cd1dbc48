/*
 * Joins the frame parser, the crosspoint retry thread, the device scan and the devices of one QZ
 * link. Received bytes go through receiveBytes() into the parser, where the panel listener, the
 * router relay and the point itself are registered; outgoing packets go through queuePackets() to
 * the retry thread, or straight to sendPacket() when there is none. start() must come before
 * listeners or a scan can be added, because both need the parser. parserMutex_, retryMutex_ and
 * scanMutex_ each guard one of these parts, and threads are joined with the last two released.
 */
#include "heritaged/link/QZConnectionPoint.h"

#include <cjson/cJSON.h>

#include "common/bus/StatusCodes.h"
#include "common/util/Utilities.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/OnlineDeviceScanThread.h"
#include "heritaged/link/QZCommsLog.h"
#include "heritaged/router/QZConnectedDevice.h"
#include "heritaged/router/QZRouter.h"
#include "platform/Log.h"

QZConnectionPoint::QZConnectionPoint(ITolkInternalClient* busClient, ConnectedIPSManager* manager)
    : ConnectionPoint(kType, busClient, manager), ipsManager_(manager), panelListener_(*this) {}

QZConnectionPoint::~QZConnectionPoint() {
  // The threads go first because they hold a reference to this point and send through it; the
  // parser is dropped once they have ended.
  stopSendingThreads();
  {
    std::lock_guard<std::recursive_mutex> lock(parserMutex_);
    parser_.reset();
  }
  zorvix::zlog(LOG_DEBUG, "QZConnectionPoint::~QZConnectionPoint()\n");
}

int QZConnectionPoint::start() {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  // 0 means the point was already started and nothing is registered twice; a new parser gives 1,
  // even if the retry thread fails to start, in which case queuePackets() sends directly.
  if (parser_) return 0;
  parser_ = std::make_unique<HBusStreamHandler>(this);
  parser_->addGDPPacketListener(this);
  parser_->addQZPacketListener(panelListener_);
  parser_->addQZPacketListener(routerRelay_);
  {
    std::lock_guard<std::mutex> retryLock(retryMutex_);
    if (!retry_) {
      auto retry = std::make_shared<XpointRetryThread>(*this, switchWindows_);
      if (retry->start()) {
        retry_ = std::move(retry);
      } else {
        zorvix::zlog(LOG_ERR, "%s: the crosspoint retry thread did not start.\n", getName().c_str());
      }
    }
  }
  return 1;
}

void QZConnectionPoint::stop() {
  // Disconnected first, so that packets still being queued are refused while the threads wind
  // down; the scan then unregisters from a parser that still exists.
  setConnected(false);
  stopDeviceScan();
  stopRetryThread();
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  parser_.reset();
}

void QZConnectionPoint::receiveBytes(const char* tag, const char* bytes, unsigned length) {
  // Held for the whole parse, so stop() on another thread cannot drop the parser while bytes are
  // going through it.
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  if (parser_) parser_->process_byte(tag, bytes, length);
}

void QZConnectionPoint::dropPartialFrame(int reason) {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  if (parser_) parser_->reportJunk(reason);
}

// Takes over the packets: the queue is empty on return, whatever the result. 0 means queued or
// sent, -1 that the point is down or a packet was refused.
int QZConnectionPoint::queuePackets(HBusPacketQueue& packets) {
  const std::shared_ptr<XpointRetryThread> retry = retryThread();
  if (!retry) return sendNow(packets);
  if (!isConnected()) {
    packets.clear();
    return -1;
  }
  const int queued = retry->queuePackets(packets);
  packets.clear();
  return queued < 0 ? -1 : 0;
}

int QZConnectionPoint::sendNow(HBusPacketQueue& packets) {
  if (!isConnected()) {
    packets.clear();
    return -1;
  }
  int result = 0;
  for (auto& packet : packets) {
    // A null entry is skipped, and a failed packet does not hold back the ones after it: with
    // three packets and the second failing, the third is still sent and the result is -1.
    if (packet && sendPacket(*packet) < 0) result = -1;
  }
  packets.clear();
  return result;
}

int QZConnectionPoint::queuePacket(std::unique_ptr<HBus2Packet> packet) {
  HBusPacketQueue packets;
  packets.push_back(std::move(packet));
  return queuePackets(packets);
}

void QZConnectionPoint::handleQZPacket(const char* tag, const GDPPacket& packet) {
  if (ipsManager_ != nullptr) ipsManager_->relayGDPPacket(*this, packet);
  gdpReaders_.forEach([&](GDPMessageCallback* reader) { reader->handleQZPacket(tag, packet); });
}

void QZConnectionPoint::RouterRelay::handleQZPacket(const QZPacketList& packets) {
  for (const auto& device : point_.devices()) {
    if (auto* router = dynamic_cast<QZRouter*>(device.get())) router->handleQZPacket(packets);
  }
}

// Answers the request through responses in every case: an ACK and true once it is queued, or an
// error RSP and false.
bool QZConnectionPoint::submitSwitch(QZRouter& router, DeviceParamList& params, TolkInternalMessage& message,
                                     MessageList& responses) {
  const std::shared_ptr<XpointRetryThread> retry = retryThread();
  if (!retry) {
    responses.push_back(std::make_unique<RSPMessage>(
        RSPMessage::makeForRequest(message, "param", STATUS_CONNECTION_POINT_DISCONNECTED)));
    return false;
  }
  XpointRetryThread::Request request;
  // The request holds the router while it waits, so that a router removed
  // meanwhile is not used after it went.
  std::shared_ptr<ConnectedDevice> device = findDevice(router.getUniqueID());
  if (device.get() == &router) {
    // The aliasing constructor shares ownership with the device entry while pointing at the
    // router, which keeps the router alive as long as the request.
    request.router = std::shared_ptr<QZRouter>(device, &router);
  } else {
    // A router that is not in the device list has no owner to share, so this pointer owns nothing
    // and the router must outlive the request.
    request.router = std::shared_ptr<QZRouter>(std::shared_ptr<QZRouter>(), &router);
  }
  params.find(router.getUniqueID(), request.params);
  request.id = message.getUniqueID();
  request.source = message.header.src;
  request.receivedAt = std::chrono::steady_clock::now();
  if (retry->queueRequest(std::move(request)) <= 0) {
    responses.push_back(
        std::make_unique<RSPMessage>(RSPMessage::makeForRequest(message, "param", STATUS_TOO_MANY_REQUESTS)));
    return false;
  }
  responses.push_back(std::make_unique<ACKMessage>(message));
  return true;
}

void QZConnectionPoint::confirmSwitch(QZRouter& router, const DeviceParam& param) {
  if (const std::shared_ptr<XpointRetryThread> retry = retryThread()) retry->confirmSwitch(router.getUniqueID(), param);
}

void QZConnectionPoint::setSwitchWindows(const SwitchWindows& windows) {
  std::lock_guard<std::mutex> lock(retryMutex_);
  switchWindows_ = windows;
}

// Returns a shared copy, so a caller can finish its call on the retry thread object even if
// stopRetryThread() takes it away meanwhile.
std::shared_ptr<XpointRetryThread> QZConnectionPoint::retryThread() const {
  std::lock_guard<std::mutex> lock(retryMutex_);
  return retry_;
}

void QZConnectionPoint::stopRetryThread() {
  std::shared_ptr<XpointRetryThread> retry;
  {
    std::lock_guard<std::mutex> lock(retryMutex_);
    // Moved out under the lock and joined without it, so retryThread() callers get null at once
    // instead of waiting for the join.
    retry = std::move(retry_);
  }
  // Joined here, so that nothing sends through the point once it returns.
  if (retry) {
    retry->end();
    retry->join();
  }
}

void QZConnectionPoint::labelChanged(const std::vector<std::string>& kinds) {
  for (const std::string& kind : kinds) {
    if (kind == "destLabel" || kind == "sourceLabel" || kind == "salvoLabel") {
      zorvix::zlog(LOG_INFO, "Label change push to QZ-PVX devices disabled.\n");
    }
  }
}

int QZConnectionPoint::addPacketListener(QZMessageCallback& listener) {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  if (!parser_) {
    zorvix::zlog(LOG_ERR, "%s Error - hbusStreamHandler has not been created yet.\n",
                 "int QZConnectionPoint::addPacketListener(QZMessageCallback&)");
    return -1;
  }
  return parser_->addQZPacketListener(listener);
}

int QZConnectionPoint::addPacketListener(GDPMessageCallback* listener) {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  if (!parser_) {
    zorvix::zlog(LOG_ERR, "%s Error - hbusStreamHandler has not been created yet.\n",
                 "int QZConnectionPoint::addPacketListener(GDPMessageCallback*)");
    return -1;
  }
  return parser_->addGDPPacketListener(listener);
}

int QZConnectionPoint::removePacketListener(QZMessageCallback& listener) {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  return parser_ ? parser_->removeQZPacketListener(listener) : -1;
}

int QZConnectionPoint::removePacketListener(GDPMessageCallback* listener) {
  std::lock_guard<std::recursive_mutex> lock(parserMutex_);
  return parser_ ? parser_->removeGDPPacketListener(listener) : -1;
}

void QZConnectionPoint::handleRouteMessage(TolkInternalMessage& message) {
  if (message.getVerb() == VERB_CMDRSP) {
    panelListener_.handleTolkInternalCMD_RSP(message);
  } else if (message.getVerb() == VERB_CMDNOT) {
    panelListener_.handleRouteNotification(message);
  }
}

std::string QZConnectionPoint::packetLogLine(const std::string& name, bool transmitted, const char* kind,
                                             const std::string& text) {
  // Cut to the column width, then padded by resize(): a four-character name gets 12 spaces in the
  // 16-character column.
  std::string line = name.substr(0, kLogNameWidth);
  line.resize(kLogNameWidth, ' ');
  line += transmitted ? "\tTX\t" : "\tRX\t";
  line += '\t';
  line += kind;
  line += '\t';
  line += text;
  return line;
}

void QZConnectionPoint::logPacket(const HBus2Packet& packet, bool transmitted) {
  QZCommsLog* log = qzCommsLog();
  if (log == nullptr) return;
  // The rolling log ends every line itself.
  log->log(packetLogLine(getName(), transmitted, packet.isGDP() ? "GDP" : "QZ2", packet.toText()));
}

void QZConnectionPoint::logError(const std::string& text) {
  if (QZCommsLog* log = qzCommsLog()) log->log(packetLogLine(getName(), false, "ERR", text));
}

// Decides which class createDevice() builds, by family and type together: family 9807 with type
// 2005 is a router, with type 2013 it is not.
bool QZConnectionPoint::isRouterModel(const GDPDeviceInfo& info) {
  const int type = info.deviceTypeNumber;
  switch (info.familyNumber) {
    case 9807:
      return type == 900 || (type >= 2001 && type <= 2012) || type == 2112 || type == 2113 || type == 3001 ||
             type == 3009 || type == 3101 || type == 5001 || type == 5501;
    case 2100:
      return type == 1 || type == 2;
    case 2700:
      return type == 2500;
    default:
      return false;
  }
}

// Accepts non-empty ids made of ASCII 0x21 to 0x7E without '.' or '*': "AB-12" passes, while
// "AB.12", an id with a space and one with a UTF-8 letter are refused.
bool QZConnectionPoint::isSafeDeviceID(const std::string& id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '.' || c == '*') return false;
  }
  return true;
}

std::unique_ptr<ConnectedDevice> QZConnectionPoint::createDevice(const DeviceConnectionDetails& details) {
  const std::string& text = details.getDetails();
  if (text.empty()) {
    zorvix::zlog(LOG_ERR, "QZConnectionPoint::createDevice error - QZ details empty\n");
    return nullptr;
  }
  CJSONPtr json(cJSON_Parse(text.c_str()));
  if (!json) {
    zorvix::zlog(LOG_ERR, "QZConnectionPoint::createDevice error - QZ details parse error\n");
    return nullptr;
  }
  GDPDeviceInfo info;
  // The object test comes first because text such as 5 or [] parses as valid JSON yet holds no
  // named fields to load.
  if (!cJSON_IsObject(json.get()) || info.fromJSON(json.get()) != 0) {
    zorvix::zlog(LOG_ERR, "QZConnectionPoint::createDevice error - QZ details load error\n");
    return nullptr;
  }
  if (!isSafeDeviceID(details.getUniqueID())) {
    zorvix::zlog(LOG_ERR, "QZConnectionPoint::createDevice error - unit id \"%s\" refused\n",
                 details.getUniqueID().c_str());
    return nullptr;
  }
  if (isRouterModel(info)) return std::make_unique<QZRouter>(details, info);
  return std::make_unique<QZConnectedDevice>(details, info);
}

// Wraps the identity a unit reported in JSON because DeviceConnectionDetails is filled through
// loadFromJSON(). The scan takes a nonzero result as a changed device list and saves the manager.
int QZConnectionPoint::addDeviceFromInfo(const GDPDeviceInfo& info) {
  CJSONPtr json(cJSON_CreateObject());
  cJSON_AddStringToObject(json.get(), "connectionPoint", getName().c_str());
  cJSON_AddStringToObject(json.get(), "uniqueID", info.serial.c_str());
  cJSON_AddStringToObject(json.get(), "family", info.familyName.c_str());
  cJSON_AddStringToObject(json.get(), "type", info.deviceTypeName.c_str());
  cJSON_AddStringToObject(json.get(), "name", info.name.c_str());
  cJSON* identity = cJSON_AddObjectToObject(json.get(), "details");
  info.toJSON(identity);
  DeviceConnectionDetails details;
  details.loadFromJSON(json.get());
  if (hasDevice(info.serial)) return updateDevice(details);
  return updateOrAddDevice(details);
}

// A name of ABC followed by seven zero bytes is looked up as ABC; a full ten-byte name has no
// zero, so find() gives npos and substr() keeps it whole.
int QZConnectionPoint::reloadRouterConfig(const std::string& uniqueID) {
  // A GDP station name is zero-filled to its ten bytes.
  std::shared_ptr<ConnectedDevice> device = findDevice(uniqueID.substr(0, uniqueID.find('\0')));
  auto* router = dynamic_cast<QZRouter*>(device.get());
  return router != nullptr && router->startConfigLoad() ? 1 : 0;
}

bool QZConnectionPoint::startDeviceScan() {
  std::lock_guard<std::mutex> lock(scanMutex_);
  if (scan_) return true;
  {
    std::lock_guard<std::recursive_mutex> parserLock(parserMutex_);
    // The scan registers with the parser in its constructor, so without one it would hear no
    // answers.
    if (!parser_) return false;
  }
  scan_ = std::make_unique<OnlineDeviceScanThread>(*this, std::chrono::milliseconds(scanPeriodMs_.load()));
  scan_->start();
  return true;
}

void QZConnectionPoint::wakeScan() {
  std::lock_guard<std::mutex> lock(scanMutex_);
  if (scan_) scan_->wake();
}

bool QZConnectionPoint::isScanning() const {
  std::lock_guard<std::mutex> lock(scanMutex_);
  return scan_ != nullptr;
}

void QZConnectionPoint::stopSendingThreads() {
  stopDeviceScan();
  stopRetryThread();
  for (const auto& device : devices()) {
    if (auto* router = dynamic_cast<QZRouter*>(device.get())) router->stopConfigLoad();
  }
}

void QZConnectionPoint::stopDeviceScan() {
  std::unique_ptr<OnlineDeviceScanThread> scan;
  {
    std::lock_guard<std::mutex> lock(scanMutex_);
    scan = std::move(scan_);
  }
  // Destroyed after scanMutex_ is released, because the destructor takes parserMutex_ and joins
  // the scan thread, which would otherwise block wakeScan() and isScanning() for that long.
  scan.reset();
}
