#pragma once
// The sending thread of one QZ point. It carries out the switches the bus
// asks of the point's routers: SWITCH_REQs in batches of at most 16 in one
// write, each batch given an answer window (40 ms + 10 ms per switch) for
// the router's SWITCH_RSPs, unconfirmed switches resent up to five times, and
// every SET answered exactly once on the router's device path: 200 when its
// switches were all confirmed, 408 when the router never confirmed them. It
// also sends the packets queued on the point (panel pushes, scans, relays)
// in batches of 8 without waiting for anything.
//
// Threads: the bus client's queue thread queues requests, the receive thread
// confirmations, any thread packets; only this thread reads the queues and
// writes the requests' state. No lock is held while sending or while
// calling a router.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/router/DeviceParam.h"
#include "common/thread/MyThreadClass.h"
#include "heritaged/protocol/HBus2Packet.h"

class QZConnectionPoint;
class QZRouter;

// How long a batch of switch requests waits for its confirmations: `base`
// plus `perSwitch` for each switch it carried. The defaults are what the
// routers need; tests and fuzzing shorten them.
struct SwitchWindows {
  std::chrono::microseconds base = std::chrono::milliseconds(40);
  std::chrono::microseconds perSwitch = std::chrono::milliseconds(10);
  std::chrono::microseconds forSwitches(int switches) const { return base + perSwitch * switches; }
};

class XpointRetryThread : public MyThreadClass {
 public:
  static constexpr size_t kQueueLimit = 256;
  static constexpr size_t kSwitchBatch = 16;
  static constexpr size_t kPacketBatch = 8;
  // The most bytes one write carries.
  static constexpr size_t kMaxWrite = 300;
  static constexpr int kMaxResends = 5;

  // One SET on a router's device path.
  struct Request {
    // Kept alive while the request waits: a router removed meanwhile is
    // still answered for.
    std::shared_ptr<QZRouter> router;
    std::vector<DeviceParam> params;  // the router's parameters of the SET
    std::string id;                   // the SET's message id
    int32_t source = 0;               // the SET's sender
    std::chrono::steady_clock::time_point receivedAt;
    int retries = 0;
    bool anySent = false;  // some parameter named a port and went out
    bool answered = false;
  };

  explicit XpointRetryThread(QZConnectionPoint& point, SwitchWindows windows = SwitchWindows());
  // Ends and joins the thread; waiting requests go unanswered.
  ~XpointRetryThread() override;

  // The new length of the request queue, -1 when it is full, 0 when the
  // thread is not running.
  int queueRequest(Request request);
  // Moves the packets into the packet queue in order: the new queue length,
  // or -1 when one did not fit (it and the rest stay in `packets`), 0 when
  // the thread is not running.
  int queuePackets(std::vector<std::unique_ptr<HBus2Packet>>& packets);
  // A SWITCH_RSP of `router` reported `param` switched.
  void confirmSwitch(const std::string& routerID, const DeviceParam& param);
  void end() override;

 protected:
  void InternalThreadEntry() override;

 private:
  struct Confirmation {
    std::string routerID;
    DeviceParam param;
  };
  using Cycle = std::vector<Request>;

  void runCycle(Cycle& cycle);
  // Sends the next switches of the cycle; parameters naming no port become
  // complete. The number of switch requests sent.
  int sendNextBatch(Cycle& cycle, size_t max);
  // Sends switches until one went or nothing is left to send.
  int sendUntilSomethingWent(Cycle& cycle);
  // Answers each unanswered request with nothing left to confirm; true when
  // every request of the cycle is answered.
  bool answerFinished(Cycle& cycle);
  void answer(Request& request, int status);
  void sendPacketBatch(std::vector<std::unique_ptr<HBus2Packet>>& packets);
  // Sends `bytes` in writes of at most kMaxWrite bytes, cut at packet ends
  // (`ends`) where one fits.
  void sendInWrites(const std::vector<uint8_t>& bytes, const std::vector<size_t>& ends);

  QZConnectionPoint& point_;
  const SwitchWindows windows_;
  std::mutex workMutex_;
  std::condition_variable workCond_;
  std::deque<Request> requests_;
  std::deque<std::unique_ptr<HBus2Packet>> packets_;
  std::mutex confirmMutex_;
  std::condition_variable confirmCond_;
  std::deque<Confirmation> confirmations_;
  bool stopping_ = false;  // under both mutexes
};
