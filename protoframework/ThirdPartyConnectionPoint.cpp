#include "protoframework/ThirdPartyConnectionPoint.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/log/RollingLog.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// CMD "route" {"salvo": [operation], "userID": u}.
class SalvoCMDMessage : public CMDMessage {
 public:
  explicit SalvoCMDMessage(const SalvoOperation& operation) : CMDMessage(VERB_CMD, "route") {
    cJSON* list = cJSON_CreateArray();
    cJSON_AddItemToArray(list, operation.toJSON());
    addToBody("salvo", list);
    addToBody("userID", cJSON_CreateNumber(operation.hasUserID ? operation.userID : 0));
  }
};

}  // namespace

ThirdPartyConnectionPoint::ThirdPartyConnectionPoint(std::string type, ITolkInternalClient* busClient,
                                                     AbstractConnectionPointManager* manager)
    : ConnectionPoint(std::move(type), busClient, manager) {
  // Accepted connections are removed once they end; receivers that must
  // stay clear this.
  setDeletable(true);
}

ThirdPartyConnectionPoint::~ThirdPartyConnectionPoint() { stopListening(); }

void ThirdPartyConnectionPoint::stopListening() {
  TolkaStatusCache::Handle old;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    old = std::move(listener_);
  }
  old.reset();
}

void ThirdPartyConnectionPoint::setConnected(bool connected) {
  TolkaStatusCache::Handle old;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    ConnectionPoint::setConnected(connected);
    if (followsStatusCache()) {
      if (!connected) {
        old = std::move(listener_);
      } else if (statusCache_ == nullptr) {
        const char* where = "virtual void ThirdPartyConnectionPoint::setConnected(bool)";
        zlog(LOG_CRIT, "%s cache == NULL. Ensure cache is initialized before adding listener. Exiting.\n", where);
        printf("%s cache == NULL. Ensure cache is initialized before adding listener. Exiting.\n", where);
        fflush(stdout);
        abort();
      } else {
        old = std::move(listener_);
        listener_ = statusCache_->addListener(
            [this](const std::vector<RouteOperation>& operations) { statusChanged(operations); });
      }
    }
  }
  // Outside the lock: removal waits for a cache pass that may be calling
  // this connection.
  old.reset();
}

bool ThirdPartyConnectionPoint::isListening() const {
  std::lock_guard<std::mutex> lock(connectMutex_);
  return listener_.active();
}

void ThirdPartyConnectionPoint::logPacket(const char* direction, const std::string& type, const std::string& text) {
  if (packetLog_ == nullptr) return;
  packetLog_->log(getUniqueID() + "\t" + direction + "\t" + type + "\t" + text);
}

void ThirdPartyConnectionPoint::logTx(const std::string& text) { logPacket("TX", getType(), text); }

void ThirdPartyConnectionPoint::logRx(const std::string& text) { logPacket("RX", getType(), text); }

void ThirdPartyConnectionPoint::scheduleEvent(const timespec&, EventCallback) {
  fprintf(stderr, "Event scheduling not implemented for %s. Aborting\n", getType().c_str());
  abort();
}

void ThirdPartyConnectionPoint::cancelEvent() {
  fprintf(stderr, "Event scheduling not implemented for %s. Aborting\n", getType().c_str());
  abort();
}

bool ThirdPartyConnectionPoint::sendTake(const RouteOperation& operation) {
  ITolkInternalClient* client = getBusClient();
  if (client == nullptr) return false;
  CMDMessage message(operation, "take");
  return client->sendMessage(message) == 0;
}

bool ThirdPartyConnectionPoint::sendSalvo(const SalvoOperation& operation) {
  ITolkInternalClient* client = getBusClient();
  if (client == nullptr) return false;
  SalvoCMDMessage message(operation);
  return client->sendMessage(message) == 0;
}
