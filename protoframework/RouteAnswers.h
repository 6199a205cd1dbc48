#pragma once
// What became of the commands a protocol daemon sent to the route controller
// (CMD "route"). Each command tracked is settled exactly once: by the route
// controller's answer, or as lost as soon as no answer can come any more:
//
//   not sent          the bus client did not take it (no bus);
//   bus gone          the daemon's bus connection dropped while it waited;
//   no controller     it was sent while the route controller was not on the
//                     bus, or the route controller left the bus while it
//                     waited (its answer went with it);
//   not acknowledged  neither ACK nor CMDRSP came within the acknowledge
//                     wait (10 s): the route controller acknowledges or
//                     answers every command as it reads it, so this one went
//                     to nobody (such as a command routed after the
//                     controller's login but before its subscriptions);
//   unanswered        acknowledged, but no CMDRSP within the answer wait
//                     (130 s, beyond the route controller's own 120 s wait
//                     for its devices).
//
// A take waits for its CMDRSP; a salvo, which the route controller answers
// only when it refuses part of it, is settled by its ACK (status 202) or
// its CMDRSP. Every refusal (any status but 200 and 202) and every loss is
// logged with the command's description, so that no command goes without a
// trace; the sender's callback tells its controller what its protocol can.
//
// The route controller's presence is learnt from the dispatcher's
// notifications of its login and logout (NOT "system" "connection" of
// connID 1) and from any message it sends; until then, and after each new
// bus connection, it is taken as present.
//
// Threads: an answer is settled on the thread that hands in the bus message
// (the bus client's queue thread); a loss always on the tracker's own
// watcher thread, never inside track() or notSent(), so a sender may hold
// its own locks while it sends. forget(owner) drops an owner's commands and,
// once it returns, none of its callbacks runs or will run (unless called
// from inside one of them, which it does not wait for).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TolkInternalMessage;

class RouteAnswers {
 public:
  static constexpr int kLost = -1;
  static constexpr int32_t kRouteControllerConnID = 1;
  static constexpr std::chrono::milliseconds kDefaultAcknowledgeWait{10000};
  static constexpr std::chrono::milliseconds kDefaultAnswerWait{130000};

  enum class Kind {
    kAnswered,      // settled by its CMDRSP
    kAcknowledged,  // settled by its ACK (202) or a CMDRSP
  };

  // Why a command is lost.
  enum class Loss { kNone, kNotSent, kBusDropped, kNoController, kNotAcknowledged, kUnanswered };

  struct Outcome {
    // The answer's statusCode, 202 for the ACK of a kAcknowledged command,
    // kLost when no answer can come.
    int status = kLost;
    Loss loss = Loss::kNone;
    // Why it is lost, as logged; empty when answered.
    std::string reason;
    // The CMDRSP; null otherwise.
    TolkInternalMessage* answer = nullptr;
    bool lost() const { return status == kLost; }
  };
  using Callback = std::function<void(const Outcome&)>;

  RouteAnswers() = default;
  // Stops the watcher; callbacks still waiting are not called.
  ~RouteAnswers();
  RouteAnswers(const RouteAnswers&) = delete;
  RouteAnswers& operator=(const RouteAnswers&) = delete;

  // Before `command` goes out (its answer may come at once). `owner` names
  // whom the callback belongs to (for forget); `description` says what the
  // command is in the log lines.
  void track(const TolkInternalMessage& command, const void* owner, std::string description,
             Kind kind = Kind::kAnswered, Callback callback = {});
  // The command could not be sent.
  void notSent(const std::string& messageId);
  // Every bus message the daemon receives: the route controller's ACK and
  // CMDRSP on "route", the dispatcher's notices of its login and logout.
  void handleMessage(TolkInternalMessage& message);
  // The daemon's bus connection came (true) or went (false).
  void connectionChanged(bool connected);
  // Drops `owner`'s commands without calling their callbacks.
  void forget(const void* owner);

  size_t waiting() const;
  // False once the route controller has been seen to leave the bus (and
  // not come back).
  bool routeControllerPresent() const;

  // ---- settings (tests shorten them) ----
  void setAcknowledgeWait(std::chrono::milliseconds wait);
  void setAnswerWait(std::chrono::milliseconds wait);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    const void* owner = nullptr;
    std::string description;
    Kind kind = Kind::kAnswered;
    Callback callback;
    bool acknowledged = false;
    Clock::time_point deadline;
    Loss loss = Loss::kNone;  // set: settled as lost by the watcher at once
    std::string lostReason;
  };

  // Marks one or every waiting command lost (under mutex_).
  static void loseLocked(Entry& entry, Loss loss, const std::string& reason);
  void loseAllLocked(Loss loss, const std::string& reason);
  // Takes `id` out and runs its callback on this thread.
  void settle(std::unique_lock<std::mutex>& lock, std::map<std::string, Entry>::iterator found, Outcome outcome);
  void startWatcherLocked();
  void watch();

  // Wakes the watcher when `deadline` comes before the time it sleeps to
  // (under mutex_): a take tracked behind earlier ones, or an answer that
  // moves a deadline later, does not wake it.
  void wakeWatcherLocked(Clock::time_point deadline);

  mutable std::mutex mutex_;
  std::condition_variable deadlines_;  // the watcher sleeps on it
  std::condition_variable ended_;      // callbacks ending, for forget()
  // What the watcher sleeps to: max when it waits for any entry, min while
  // it is awake and looks at every entry before it sleeps again.
  Clock::time_point watchUntil_ = Clock::time_point::min();
  std::map<std::string, Entry> entries_;
  // Owners whose callback runs now, with the thread running it.
  std::vector<std::pair<const void*, std::thread::id>> running_;
  bool controllerPresent_ = true;
  bool stopping_ = false;
  std::thread watcher_;
  std::chrono::milliseconds acknowledgeWait_ = kDefaultAcknowledgeWait;
  std::chrono::milliseconds answerWait_ = kDefaultAnswerWait;
};
