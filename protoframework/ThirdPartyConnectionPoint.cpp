/*
 * Common behaviour of protocol connections: following the route status cache while connected,
 * logging packets, and sending route commands to the bus. setConnected() registers or drops the
 * cache listener, whose updates arrive at statusChanged(). Takes and salvos both go through
 * sendRouteCommand(), which has their answers tracked when there is a status cache. connectMutex_
 * guards the listener handle, and a handle is released only after that lock is let go.
 */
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
    // The array takes ownership of the operation's JSON, and the body then receives the array.
    cJSON_AddItemToArray(list, operation.toJSON());
    addToBody("salvo", list);
    // An operation without a user is sent as user 0, so the field is present in every salvo
    // command.
    addToBody("userID", cJSON_CreateNumber(operation.hasUserID ? operation.userID : 0));
  }
};

// The command's body for a log line, cut short: a collated take may list
// hundreds of crosspoints.
std::string excerpt(const TolkInternalMessage& command) {
  constexpr size_t kMax = 160;
  std::string text = command.toString();
  const size_t newline = text.find('\n');
  // Everything up to and including the first newline is dropped; text without a newline is kept
  // whole.
  if (newline != std::string::npos) text.erase(0, newline + 1);
  // A body of 200 characters comes out as 163: the first 160 and three dots. One of exactly 160 is
  // left alone.
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

}  // namespace

ThirdPartyConnectionPoint::ThirdPartyConnectionPoint(std::string type, ITolkInternalClient* busClient,
                                                     AbstractConnectionPointManager* manager)
    : ConnectionPoint(std::move(type), busClient, manager) {
  // Accepted connections are removed once they end; receivers that must
  // stay clear this.
  setDeletable(true);
}

ThirdPartyConnectionPoint::~ThirdPartyConnectionPoint() { stopListening(); }

// Ends both ways in which the cache can call this connection: route updates and answers to its
// commands. A repeated call finds an empty handle. The destructor relies on this, since both refer
// to the object by address.
void ThirdPartyConnectionPoint::stopListening() {
  TolkaStatusCache::Handle old;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    old = std::move(listener_);
  }
  // Reset outside the lock for the same reason as in setConnected(): it may wait for a pass that
  // is calling this connection.
  old.reset();
  if (statusCache_ != nullptr) statusCache_->answers().forget(this);
}

void ThirdPartyConnectionPoint::setConnected(bool connected) {
  TolkaStatusCache::Handle old;
  {
    std::lock_guard<std::mutex> lock(connectMutex_);
    // Changed under the same lock as the listener, so two threads reporting opposite states cannot
    // leave the flag and the listener disagreeing.
    ConnectionPoint::setConnected(connected);
    if (followsStatusCache()) {
      if (!connected) {
        // Moved out here and released at the end of the method, once the lock is gone.
        old = std::move(listener_);
      } else if (statusCache_ == nullptr) {
        const char* where = "virtual void ThirdPartyConnectionPoint::setConnected(bool)";
        zlog(LOG_CRIT, "%s cache == NULL. Ensure cache is initialized before adding listener. Exiting.\n", where);
        printf("%s cache == NULL. Ensure cache is initialized before adding listener. Exiting.\n", where);
        fflush(stdout);
        // A connection that follows the cache needs it set before its first setConnected(true);
        // without it the process stops here instead of running with no route updates.
        abort();
      } else {
        // A repeated setConnected(true) replaces the listener. The new one is registered before
        // the old one is released, so no update can fall between them.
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
  // Without a packet log, traffic goes unrecorded and nothing fails.
  if (packetLog_ == nullptr) return;
  packetLog_->log(getUniqueID() + "\t" + direction + "\t" + type + "\t" + text);
}

void ThirdPartyConnectionPoint::logTx(const std::string& text) { logPacket("TX", getType(), text); }

void ThirdPartyConnectionPoint::logRx(const std::string& text) { logPacket("RX", getType(), text); }

// Timers have no default here: a protocol that schedules events must override both this and
// cancelEvent(), or the first call ends the process.
void ThirdPartyConnectionPoint::scheduleEvent(const timespec&, EventCallback) {
  fprintf(stderr, "Event scheduling not implemented for %s. Aborting\n", getType().c_str());
  abort();
}

void ThirdPartyConnectionPoint::cancelEvent() {
  fprintf(stderr, "Event scheduling not implemented for %s. Aborting\n", getType().c_str());
  abort();
}

bool ThirdPartyConnectionPoint::sendRouteCommand(TolkInternalMessage& command, const std::string& what,
                                                 RouteAnswers::Kind kind, RouteAnswers::Callback outcome) {
  ITolkInternalClient* client = getBusClient();
  RouteAnswers* answers = statusCache_ != nullptr ? &statusCache_->answers() : nullptr;
  if (answers != nullptr) {
    // Tracked before sending, because the answer may arrive on another thread before sendMessage()
    // has returned. The callback moves into the tracker; with no status cache there is no tracker
    // and the callback is not called.
    answers->track(command, this, getUniqueID() + " " + what + " (" + excerpt(command) + ")", kind,
                   std::move(outcome));
  }
  // True means the bus client accepted the message, not that the route was made; that result comes
  // through the callback.
  if (client != nullptr && client->sendMessage(command) == 0) return true;
  if (answers != nullptr) {
    // The command was already registered, so its entry is told by id that no answer will come.
    answers->notSent(command.getUniqueID());
  } else {
    zlog(LOG_WARNING, "%s %s not sent: no bus client\n", getUniqueID().c_str(), what.c_str());
  }
  return false;
}

bool ThirdPartyConnectionPoint::sendTake(const RouteOperation& operation, RouteAnswers::Callback outcome) {
  CMDMessage message(operation, "take");
  return sendRouteCommand(message, "take", RouteAnswers::Kind::kAnswered, std::move(outcome));
}

bool ThirdPartyConnectionPoint::sendTakes(const std::vector<RouteOperation>& operations, int32_t userID,
                                          RouteAnswers::Callback outcome) {
  CMDMessage message(operations, "take", userID);
  return sendRouteCommand(message, "take", RouteAnswers::Kind::kAnswered, std::move(outcome));
}

bool ThirdPartyConnectionPoint::sendSalvo(const SalvoOperation& operation, RouteAnswers::Callback outcome) {
  SalvoCMDMessage message(operation);
  return sendRouteCommand(message, "salvo", RouteAnswers::Kind::kAcknowledged, std::move(outcome));
}

// Reads what the cache holds for the destinations and levels the operations name; the sources they
// ask for are ignored. For destination 5 on levels 1 and 3, with source 12 cached on level 1 and
// -1 on level 3, the result is one operation: destination 5, level 1, source 12.
std::vector<RouteOperation> ThirdPartyConnectionPoint::routedNow(const std::vector<RouteOperation>& operations) const {
  std::vector<RouteOperation> now;
  if (statusCache_ == nullptr) return now;
  for (const RouteOperation& operation : operations) {
    for (const RouteOperation::CrosspointStatus& crosspoint : operation.expandSources()) {
      for (uint32_t level : crosspoint.levels.toLevelList()) {
        const int source = statusCache_->getSource(crosspoint.destination, static_cast<int32_t>(level));
        // Source 0 counts as a real source and only negative values are left out. Each level gets
        // its own operation, as levels of one destination can have different sources.
        if (source >= 0) now.emplace_back(crosspoint.destination, LevelMask{level}, source, false);
      }
    }
  }
  return now;
}
