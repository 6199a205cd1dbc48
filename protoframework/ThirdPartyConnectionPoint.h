#pragma once
// The base of every protocol connection of the bridge: a connection point
// that, while connected, listens to the route status cache, acts on the
// router by CMD "route" (a take or a salvo), writes its traffic to the
// packet log and tells its manager its protocol's limits and bus user id.
//
// Listening: every transition to connected registers exactly one cache
// listener (calling statusChanged), every transition to disconnected removes
// it; a connection whose followsStatusCache is false never listens.
// setConnected is serialised per connection. The listener is removed outside
// that lock, because removal waits for a running cache pass and that pass may
// be this connection's statusChanged, which may itself disconnect.
//
// statusChanged runs on the bus client's queue thread, receive on the
// connection's receive thread: a protocol guards the state both touch.
#include <time.h>

#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "common/connection/ConnectionPoint.h"
#include "common/router/RouteOperation.h"
#include "common/router/SalvoOperation.h"
#include "protoframework/StatusChangeListener.h"
#include "protoframework/TolkaStatusCache.h"

class AbstractConnectionPointManager;
class RollingLog;

class ThirdPartyConnectionPoint : public ConnectionPoint, public StatusChangeListener {
 public:
  using EventCallback = std::function<void(const std::error_code&)>;
  static constexpr int kDefaultUserID = 256;

  // `busClient`, `manager` are not owned and may be null (nothing is sent).
  ThirdPartyConnectionPoint(std::string type, ITolkInternalClient* busClient,
                            AbstractConnectionPointManager* manager);
  // Stops listening before the point goes. A protocol's own destructor calls
  // stopListening() first: once it has run, the cache can no longer call
  // statusChanged on a half-destroyed connection.
  ~ThirdPartyConnectionPoint() override;

  // The shared behaviour, then the listener (see above). Connecting a point
  // that follows the cache without one set is a set-up error: logged, and
  // the process aborts.
  void setConnected(bool connected) override;
  // A protocol closes its link in disconnect; stop (what the managers call)
  // is the same operation.
  virtual void disconnect() { ConnectionPoint::stop(); }
  void stop() override { disconnect(); }

  virtual int getMaxLevels() = 0;
  virtual int getMaxDestinations() = 0;
  virtual int getUserID() { return kDefaultUserID; }
  // Every block of received bytes in order, on the receive thread; never
  // with length 0.
  virtual void receive(const uint8_t* bytes, size_t length) = 0;
  virtual void logTx(const std::string& text);
  virtual void logRx(const std::string& text);
  virtual bool followsStatusCache() { return true; }
  // A one-shot event at an absolute CLOCK_MONOTONIC time; the callback gets
  // a success code when the time has come. Only protocols whose receive
  // thread has a timer implement them: the base aborts (a set-up error).
  virtual void scheduleEvent(const timespec& when, EventCallback callback);
  virtual void cancelEvent();

  // CMD "route" {"take": [operation], "userID": its user id, 0 when unset};
  // false when the bus client did not take it (or there is none). The take
  // is tracked in the cache's RouteAnswers (refusals and losses logged);
  // `outcome`, when given, is told its answer, or that none can come (also
  // when it was not sent), on another thread than this call's.
  bool sendTake(const RouteOperation& operation, RouteAnswers::Callback outcome = {});
  // CMD "route" {"take": [operations], "userID": userID}, tracked the same.
  bool sendTakes(const std::vector<RouteOperation>& operations, int32_t userID,
                 RouteAnswers::Callback outcome = {});
  // CMD "route" {"salvo": [operation], "userID": its user id, 0 when unset};
  // tracked until the route controller acknowledges it.
  bool sendSalvo(const SalvoOperation& operation, RouteAnswers::Callback outcome = {});
  // Any command on "route", tracked as `kind` and described in the log as
  // this point's `what`. False when it was not sent.
  bool sendRouteCommand(TolkInternalMessage& command, const std::string& what, RouteAnswers::Kind kind,
                        RouteAnswers::Callback outcome = {});
  // The source the cache holds for each crosspoint of `operations`, as a
  // status change: what a controller is told of a take that was not made.
  // Crosspoints the cache knows no source for are left out.
  std::vector<RouteOperation> routedNow(const std::vector<RouteOperation>& operations) const;

  void setStatusCache(TolkaStatusCache* cache) { statusCache_ = cache; }
  TolkaStatusCache* getStatusCache() const { return statusCache_; }
  // The process's packet log ("thirdparty_packet"); null logs nothing.
  void setPacketLog(RollingLog* log) { packetLog_ = log; }
  RollingLog* getPacketLog() const { return packetLog_; }
  bool isListening() const;

 protected:
  // Removes the listener, and drops the route commands waiting for their
  // answers; once it returns neither statusChanged nor an answer's callback
  // runs, and statusChanged is not called again until the next connect.
  void stopListening();
  // The packet-log line: uniqueID, direction, `type` and text, tab-separated.
  void logPacket(const char* direction, const std::string& type, const std::string& text);

 private:
  mutable std::mutex connectMutex_;  // serialises setConnected; guards listener_
  TolkaStatusCache::Handle listener_;
  TolkaStatusCache* statusCache_ = nullptr;
  RollingLog* packetLog_ = nullptr;
};
