#pragma once
// The bus client base of the protocol daemons. It keeps the daemon's route
// status cache in step with the route controller (connID 1, bus object
// "route"):
//
//   on every connection   CMD "route" {"systemDescription": 0}, CMD "route"
//                         {"stat": [{"level": [0..63], "destRange": [0, 16383]}],
//                         "userID": 0}, then the subclass's GET of the
//                         logical lists;
//   CMDNOT "route"        "take" stored and announced; then "prot", "unprot"
//                         and "lock" stored and announced when they change a
//                         protect; "systemDescription" stored (cacheReady()
//                         only when it replaces an earlier one);
//   CMDRSP "route"        "stat" stored (silently the first time, then
//                         announcing every difference; statusLoaded() after
//                         the first); "systemDescription" stored and
//                         cacheReady();
//   NOT "system"          the controller logged in again: the requests are
//                         repeated once the resync delay (1 s) has passed,
//                         by a timer of the client's own, whether or not the
//                         bus brings anything meanwhile (the subclass's
//                         request of the lists goes with the description's
//                         answer); the same when a description or status
//                         request was neither acknowledged nor answered in
//                         the acknowledge wait (it went to nobody: the
//                         controller logged in just before this client and
//                         had not subscribed yet);
//   NOT "db"              naming the source or destination list (the
//                         database was edited): the description is asked
//                         for again, as its ranges follow the lists.
//
// A status answer is a picture taken when the route controller read the
// request, and an announcement of a crosspoint may overtake it on the way
// (the controller's take workers announce while it answers): a crosspoint or
// protect announced after a status request went out is newer than, or the
// same as, what that request's answer holds for it, so the answer leaves it
// as announced.
//
// Every bus message and connection change also reaches the cache's record
// of the commands sent to the route controller (RouteAnswers).
//
// A list element that does not read as a route operation is logged and
// skipped; the rest of the list is applied. Everything here runs on the
// client's queue thread, except the resync's requests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/client/AbstractConnectionPointManagerTLKClient.h"
#include "protoframework/TolkaStatusCache.h"

class AbstractThirdPartyTolkInternalClient : public AbstractConnectionPointManagerTLKClient {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kRouteControllerConnID = 1;
  static constexpr std::chrono::milliseconds kDefaultResyncDelay{1000};

  // Subscribes "db" and "route" (after the shared "device"); creates the
  // status cache.
  AbstractThirdPartyTolkInternalClient(const std::string& host, int port, const std::string& name,
                                       const std::string& databasesDirectory);
  // Stops the threads (the resync timer too) and drops the handlers before
  // the cache goes.
  ~AbstractThirdPartyTolkInternalClient() override;

  // Stops the protocol servers and drops the handlers, then the shared
  // disconnect.
  void disconnect() override;
  int onMessage(TolkInternalMessage& message) override;
  // The shared behaviour; then, when connected, requestRouterState().
  void onConnectionStateChanged(int state, const std::string& reason) override;

  virtual void connectToThirdPartySystem() = 0;
  // Stops every handler's servers, then deletes every handler.
  virtual void disconnectFromThirdPartySystem();
  // A system description has been stored.
  virtual void cacheReady() = 0;
  // The first route status has been stored (the cache was empty until now).
  virtual void statusLoaded() {}
  virtual void requestLogicalLists() = 0;
  virtual void requestSystemDescription();
  virtual void requestStatus();
  // Description, status and logical lists, in that order.
  void requestRouterState();

  // Applies the protect parts of a JSON array of route operations; null does
  // nothing.
  void applyProtectList(const cJSON* array, bool notify = true);

  TolkaStatusCache* getStatusCache() const { return statusCache_.get(); }
  bool isInitialStatusLoaded() const { return initialStatusLoaded_.load(); }
  // A resync waits for its delay to pass.
  bool isResyncPending() const;

  // ---- settings (tests shorten the delay or drive the clock; set the clock
  // before connect()) ----
  void setResyncDelay(std::chrono::milliseconds delay) { resyncDelayMs_ = delay.count(); }
  // The timer reads this clock at least every kResyncPoll, so a test's
  // clock that jumps is followed within that.
  void setClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }
  static constexpr std::chrono::milliseconds kResyncPoll{50};

 private:
  void handleSystemNotification(TolkInternalMessage& message);
  void handleRouteMessage(TolkInternalMessage& message);
  void handleDatabaseNotice(TolkInternalMessage& message);
  // The requests of the base, built and sent without a virtual call, so
  // that the timer's thread never reaches into a subclass (which may be
  // going while the timer runs).
  void sendDescriptionRequest();
  void sendStatusRequest();
  // Sends a request of the router state, followed in the cache's
  // RouteAnswers; false when it was not sent.
  bool sendRouterStateRequest(TolkInternalMessage& request, const char* what);
  // Schedules the resync, starting the timer's thread on first use.
  void scheduleResync();
  // Drops a resync that waits (the requests have just gone out).
  void cancelResync();
  void runResyncTimer();
  void stopResyncTimer();
  // Stores a description read from `json`; true when it read and was stored.
  // `replaced` tells whether an earlier one was there.
  bool storeDescription(const cJSON* json, bool& replaced);

  // A status request on its way, and the cells announced since it went.
  struct StatusRequest {
    std::string id;
    std::set<std::pair<int32_t, uint32_t>> sources, protects;
  };
  // Notes the cells of an announcement in every status request on its way.
  void noteAnnounced(const std::vector<RouteOperation>& operations, bool protects);
  // Takes the request `id` answers out; false when none waits for it.
  bool takeStatusRequest(const std::string& id, StatusRequest& request);

  std::unique_ptr<TolkaStatusCache> statusCache_;
  std::atomic<bool> initialStatusLoaded_{false};

  // At most a few, oldest dropped first: a request to nobody is never
  // answered.
  static constexpr size_t kStatusRequestsKept = 8;
  std::mutex statusRequestsMutex_;
  std::deque<StatusRequest> statusRequests_;

  mutable std::mutex resyncMutex_;
  std::condition_variable resyncWake_;
  bool resyncPending_ = false;
  bool resyncStopping_ = false;
  Clock::time_point resyncDeadline_{};
  std::thread resyncThread_;
  // Set by the timer's requests: the lists are asked for with the answer to
  // its description request, on the queue thread.
  std::atomic<bool> listsAfterDescription_{false};

  std::atomic<int64_t> resyncDelayMs_{kDefaultResyncDelay.count()};
  std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
};

// The route operations of a JSON list, each element read on its own: one
// that does not read is logged (with `what`, the list's key) and skipped.
// A non-array gives none, also logged.
std::vector<RouteOperation> readRouteOperationList(const cJSON* list, const char* what);
