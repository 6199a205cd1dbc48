#pragma once
// Brings the devices back to the route status on the crosspoints whose take
// outcome is unknown (UnsettledCells): it re-asserts the source the route
// status holds with a tie-line SET of its own, taken like any take (in
// order with the takes of the same crosspoint, by the worker pool), so that
// the devices, the route status and every controller (the CMDNOT "take" of
// the answered levels) end on the operator's last acknowledged take.
//
// The route status, not the device, is what is re-asserted: every panel,
// tally and protocol controller shows it, and the take whose answer was lost
// was reported failed (492) or never acknowledged, so the operator knows it
// as not made. A crosspoint with no source in the route status, or none the
// database can send, has nothing to re-assert and is dropped.
//
// Its thread tries at once when a crosspoint becomes unsettled, when the
// route controller reconnects and when a client logs in on the bus (the
// tie-line service or a device may be back); a re-assert whose outcome stays
// unknown is tried again after a pause that doubles from one answer period
// up to `reassertMaxPeriods`. Crosspoints a held batch sends are left to
// that batch this time.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Switchboard/take/AnswerRoad.h"
#include "Switchboard/take/TakeSettings.h"
#include "Switchboard/take/UnsettledCells.h"
#include "Switchboard/take/WorkerPool.h"

class RouteStatus;
class SwitchboardDB;

class Settler {
 public:
  Settler(WorkerPool& pool, UnsettledCells& cells, const AnswerRoad& road, RouteStatus& store,
          const SwitchboardDB& database, const TakeSettings& settings);
  ~Settler();
  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;

  void start();
  // Ends the thread; a re-assert already dispatched is left to its worker.
  void stop();
  // Try now (the road may be back, or crosspoints were added).
  void wake();

 private:
  void run();
  // Dispatches one re-assert of every unsettled crosspoint no held batch
  // sends; false when there was none to send.
  bool reassert();
  std::unique_ptr<CommandBatch> build(const WorkerPool::HeldTest& held);

  WorkerPool& pool_;
  UnsettledCells& cells_;
  const AnswerRoad& road_;
  RouteStatus& store_;
  const SwitchboardDB& database_;
  const TakeSettings settings_;

  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool stopping_ = false;
  bool eager_ = false;
  std::thread thread_;
};
