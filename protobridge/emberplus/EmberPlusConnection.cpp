/*
 * Ties one consumer's link to the connection manager and the message bus. Received bytes go into
 * the glow consumer, whose requests come back through the ConsumerLink methods: answers leave as
 * frames via sendData, while takes and physical switches become bus messages. Each switch request
 * is registered with the manager under its message id before it is sent, and withdrawn with
 * takeNotSent if sending fails. The manager pointer may be null, so its uses are guarded; the
 * Ember mode lives in the manager, not in the link.
 */
#include "protobridge/emberplus/EmberPlusConnection.h"

#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {

// The stand-alone dispatcher is one static shared by all links without a manager. No tree is set
// or expected on it here, so dispatch returns at once and requests are dropped. The consumer keeps
// the returned reference, so a manager must outlive its links.
glow::Dispatcher& dispatcherOf(EmberPlusConnectionManager* manager) {
  // A link without a manager (tests of the link alone) reads into an empty
  // provider.
  static glow::Dispatcher none;
  return manager != nullptr ? manager->dispatcher() : none;
}

}  // namespace

// The consumer only stores the reference to *this, so it can be passed before construction has
// finished.
EmberPlusConnection::EmberPlusConnection(ITolkInternalClient* busClient, EmberPlusConnectionManager* manager)
    : ThirdPartyConnectionPoint(kType, busClient, manager), manager_(manager), consumer_(dispatcherOf(manager), *this) {}

// Derived parts, sendData among them, are already gone when this runs. A derived destructor
// therefore has to call detachFromManager() itself first; this call covers the base alone.
EmberPlusConnection::~EmberPlusConnection() { detachFromManager(); }

void EmberPlusConnection::detachFromManager() {
  if (manager_ != nullptr) manager_->removeConsumer(this);
}

// The mode is changed only when "details" is an object holding a readable emberMode; otherwise the
// manager keeps its current one. The base class's result is returned either way.
int EmberPlusConnection::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionPoint::loadFromJSON(json);
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  char mode = 0;
  if (manager_ != nullptr && cJSON_IsObject(details) && getCharItem(details, "emberMode", mode)) {
    manager_->setEmberMode(mode);
  }
  return result;
}

cJSON* EmberPlusConnection::toJSON() const {
  cJSON* json = ThirdPartyConnectionPoint::toJSON();
  if (manager_ != nullptr) {
    cJSON* details = cJSON_AddObjectToObject(json, "details");
    cJSON_AddBoolToObject(details, "emberMode", manager_->emberMode() != 0);
  }
  return json;
}

// Takes over the mode only if the other point is an Ember+ link too and both have a manager.
void EmberPlusConnection::update(ConnectionPoint& other) {
  ThirdPartyConnectionPoint::update(other);
  auto* ember = dynamic_cast<EmberPlusConnection*>(&other);
  if (ember != nullptr && ember->manager_ != nullptr && manager_ != nullptr) {
    manager_->setEmberMode(ember->manager_->emberMode());
  }
}

void EmberPlusConnection::setConnected(bool connected) {
  ThirdPartyConnectionPoint::setConnected(connected);
  if (manager_ == nullptr) return;
  if (connected) {
    manager_->addConsumer(this);
  } else {
    manager_->removeConsumer(this);
  }
}

// An empty chunk is logged but goes no further. The consumer handles the bytes on this thread, so
// the call can last as long as a dispatch waits for its tree.
void EmberPlusConnection::receive(const uint8_t* bytes, size_t length) {
  zlog(LOG_DEBUG, "EmberPlusConnection::receive %d bytes\n", static_cast<int>(length));
  zlog(LOG_INFO, "%s receive: %s\n", getUniqueID().c_str(), hexDump(bytes, length).c_str());
  if (length == 0) return;
  consumer_.receive(bytes, length);
  logRx(hexDump(bytes, length));
}

void EmberPlusConnection::requestTake(const RouteOperation& take) {
  if (getBusClient() == nullptr) return;
  CMDMessage message(take, "take");
  const std::string id = message.getUniqueID();
  const std::vector<RouteOperation::CrosspointStatus> items = take.expandSources();
  if (manager_ != nullptr && !items.empty()) {
    // Registered before sending, because the answer may arrive on another thread before
    // sendRouteCommand returns. Only the first expanded crosspoint is recorded.
    manager_->takeSent(id, items.front().destination, items.front().levels.toLevelList());
  }
  // A take whose answer cannot come any more goes back at once, not after
  // the manager's answer wait.
  EmberPlusConnectionManager* manager = manager_;
  const bool sent = sendRouteCommand(message, "take", RouteAnswers::Kind::kAnswered,
                                     [manager, id](const RouteAnswers::Outcome& outcome) {
                                       if (outcome.lost() && manager != nullptr) manager->takeNotSent(id);
                                     });
  if (!sent && manager_ != nullptr) manager_->takeNotSent(id);
}

// An empty frame counts as sent. The lock is the one sendFrames holds, so a single frame cannot
// land in the middle of a message.
bool EmberPlusConnection::sendFrame(const std::vector<uint8_t>& frame) {
  if (frame.empty()) return true;
  std::lock_guard<std::mutex> lock(sendMutex_);
  return sendData(frame);
}

// Stops at the first frame that fails, since the rest of a broken message is of no use. sendMutex_
// is not recursive: an implementation of sendData must not call sendFrame or sendFrames.
void EmberPlusConnection::sendFrames(const std::vector<std::vector<uint8_t>>& frames) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  for (const auto& frame : frames) {
    if (!frame.empty() && !sendData(frame)) return;
  }
}

// Builds the message from labels; the level mask is not used. For device "f1", destination label
// "out3" and source label "in7", the path is "device.f1" and the parameter {"out3": "f1.in7"}.
void EmberPlusConnection::sendPhysicalSwitch(int destination, uint32_t, int source, int previousSource) {
  if (manager_ == nullptr) return;
  const std::string device = manager_->physicalDeviceID();
  const std::string destinationLabel = manager_->physicalDestinationLabel(destination);
  const std::string sourceLabel = device + "." + manager_->physicalSourceLabel(source);
  cJSON* param = cJSON_CreateObject();
  cJSON_AddStringToObject(param, destinationLabel.c_str(), sourceLabel.c_str());
  SETMessage message("device." + device, param);
  std::printf("Sending phy switch req %s\n", message.toString().c_str());
  const std::string id = message.getUniqueID();
  // Recorded before sending, as for a take, together with the source the destination showed
  // before.
  manager_->physicalSwitchSent(id, destination, previousSource);
  ITolkInternalClient* client = getBusClient();
  // Without a client nothing is sent, and this counts as a failure just like a non-zero result:
  // the id is withdrawn at once.
  if (client == nullptr || client->sendMessage(message) != 0) manager_->takeNotSent(id);
}
