#pragma once
// Tally and source-label distribution of the route controller. On the tally
// level of the active database it makes three kinds of display follow the
// routing:
//  - a destination with redirect 1 mirrors the stored tally of the display
//    of the source routed to it (NOT "tally", the item re-addressed to the
//    destination's display);
//  - a destination with another redirect shows the label of its source
//    (NOT "tally", display ids up to 128);
//  - a destination with redirect 0 also gets the routed tally: the smallest
//    non-zero values among the tallies of the redirect-2 destinations that
//    carry the same source (SET "tally"), re-sent every period by a thread of
//    its own once one was sent.
// Without a valid tally level nothing is sent and SET "tally" is ignored.
//
// What one entry point produces goes out together: the mirrored and
// source-label items in one NOT "tally", the routed items in one SET
// "tally" (both carry a "tally" list), so a salvo's thousand route changes,
// reported as one batch, cost two messages instead of two thousand.
//
// Threads: route changes arrive on whichever thread wrote the route (the bus
// thread, a take worker), SET and GET "tally" on the bus thread, the re-send
// on its own thread. Every entry point takes the tally mutex, then the
// database's table lock shared (the database swaps tables only under it
// exclusively, on the bus thread), then, for the route keys, the store's
// mutex: always in this order. `send` is called under the tally mutex.
#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/router/Tally.h"

class TallyDistributor {
 public:
  using Sender = std::function<void(TolkInternalMessage&)>;

  // Source-label tallies go only to display ids up to this one.
  static constexpr uint32_t kMaxLabelDisplay = 128;
  static constexpr size_t kDisplayTextLength = 16;
  // Passes that still run after the last redirect-2 destination went.
  static constexpr int kTrailingPasses = 3;

  // The database, store and tally status outlive this object.
  TallyDistributor(SwitchboardDB& database, RouteStatus& store, TallyStatus& tallies, Sender send,
                   std::chrono::milliseconds resendPeriod = std::chrono::milliseconds(1000));
  // Stops and joins the re-send thread.
  ~TallyDistributor();
  TallyDistributor(const TallyDistributor&) = delete;
  TallyDistributor& operator=(const TallyDistributor&) = delete;

  // The route status store's change callback.
  void onStatusChange(int32_t destination, int32_t level, int32_t source);
  // The store's changes callback: one routed-tally pass for the whole
  // batch, then the labels and mirrors of each change in order.
  void onStatusChanges(const std::vector<RouteStatus::Change>& changes);
  // The "param" of a SET "tally": stores its items and re-mirrors the
  // displays whose item changed. The number of items read; 0 without a
  // valid tally level.
  int handleTallyMessage(const cJSON* param);
  // A routed-tally pass and every source label: after a GET "tally"
  // (changedOnly) and after a change of the logical tables (not).
  void refresh(bool changedOnly);

  // One routed-tally pass: sends the routed tally of every redirect-0
  // destination whose record changed, or, without `changedOnly`, of every one
  // that has a record.
  void updateTallyRouted(bool changedOnly);
  void sendAllSourceLabels();

  // Printable ASCII only (32-126), cut or padded with blanks to 16.
  static std::string displayText(const std::string& label);

  // Passes still owed after the redirect-2 destinations went (tests).
  int pendingPasses() const;
  bool resendThreadRunning() const;

 private:
  // The items an entry point gathers, sent when it ends (flush).
  struct Outbox {
    CJSONPtr routed{cJSON_CreateArray()};    // SET "tally"
    CJSONPtr notified{cJSON_CreateArray()};  // NOT "tally"
  };

  // All of these run under the tally mutex and the database's shared lock.
  bool tallyLevelValid() const;
  void flush(Outbox& outbox);
  void statusChangedLocked(int32_t destination, int32_t level, int32_t source, Outbox& outbox);
  void updateTallyRoutedLocked(bool changedOnly, Outbox& outbox);
  TallyRecord computeRoutedTally(int32_t source) const;
  void sendRoutedTally(int32_t source, const TallyRecord& record, uint32_t displayId, Outbox& outbox);
  void sendSourceLabelTally(const std::string& label, uint32_t displayId, Outbox& outbox);
  void sendSourceLabelForDestination(int32_t destination, Outbox& outbox);
  void sendAllSourceLabelsLocked(Outbox& outbox);
  void rebuildTallyPayload(uint32_t sourceDisplay, uint32_t destinationDisplay, Outbox& outbox);
  std::string destinationTally(int32_t destination) const;
  std::string sourceTally(int32_t source) const;
  int redirectOf(int32_t destination) const;
  std::string sourceLabel(int32_t source) const;
  void startResendThread();
  void resendLoop();

  SwitchboardDB& database_;
  RouteStatus& store_;
  TallyStatus& tallies_;
  Sender send_;
  const std::chrono::milliseconds resendPeriod_;

  mutable std::mutex tallyMutex_;
  int countdown_ = 0;

  mutable std::mutex threadMutex_;
  std::condition_variable wake_;
  bool running_ = false;
  bool threadStarted_ = false;
  bool stopping_ = false;
  std::thread resendThread_;
};
