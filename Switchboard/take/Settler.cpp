#include "Switchboard/take/Settler.h"

#include <algorithm>
#include <map>
#include <vector>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/RouteStatus.h"
#include "Switchboard/take/TakeChecks.h"
#include "platform/Log.h"

using zorvix::zlog;

Settler::Settler(WorkerPool& pool, UnsettledCells& cells, const AnswerRoad& road, RouteStatus& store,
                 const SwitchboardDB& database, const TakeSettings& settings)
    : pool_(pool), cells_(cells), road_(road), store_(store), database_(database), settings_(settings) {}

Settler::~Settler() { stop(); }

void Settler::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { run(); });
}

void Settler::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Settler::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    eager_ = true;
  }
  wakeUp_.notify_all();
}

void Settler::run() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::max(settings_.answerPeriod, std::chrono::milliseconds(1));
  const auto longest = period * std::max(1, settings_.reassertMaxPeriods);
  // While crosspoints wait, it looks a few times per period (a quarter
  // second at most): the take holding them may have ended.
  const auto poll = std::clamp<std::chrono::milliseconds>(period / 4, std::chrono::milliseconds(1),
                                                          std::chrono::milliseconds(250));
  auto pause = period;
  auto nextTry = Clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (cells_.empty()) {
      pause = period;
      wakeUp_.wait(lock, [this] { return stopping_ || eager_; });
    } else {
      wakeUp_.wait_for(lock, poll, [this] { return stopping_ || eager_; });
    }
    if (stopping_) break;
    if (eager_) {
      // Something changed on the road: the next try is now, from the shortest pause.
      pause = period;
      nextTry = Clock::now();
    }
    if (cells_.empty() || !road_.connected() || Clock::now() < nextTry) {
      eager_ = false;
      continue;
    }
    eager_ = false;
    lock.unlock();
    const bool sent = reassert();
    lock.lock();
    // Until something is sent (the crosspoints are still held), it tries
    // again at the next look.
    if (!sent) continue;
    nextTry = Clock::now() + pause;
    pause = std::min<std::chrono::milliseconds>(pause * 2, longest);
  }
}

bool Settler::reassert() {
  return pool_.dispatchBuilt([this](const WorkerPool::HeldTest& held) { return build(held); });
}

std::unique_ptr<CommandBatch> Settler::build(const WorkerPool::HeldTest& held) {
  // The route status is read under the pool's lock: a take of one of these
  // crosspoints is either done (its route written) or not yet dispatched,
  // and then goes after the re-assert.
  std::map<int32_t, std::map<uint32_t, int32_t>> sources;  // destination -> level -> source
  for (const UnsettledCells::Cell& cell : cells_.snapshot()) {
    if (held(std::to_string(cell.first) + "." + std::to_string(cell.second))) continue;
    const int32_t source = store_.getSource(cell.first, static_cast<int32_t>(cell.second));
    if (source < 0) {
      cells_.drop(cell);
      continue;
    }
    sources[cell.first][cell.second] = source;
  }
  if (sources.empty()) return nullptr;
  std::unique_ptr<CommandBatch> batch = CommandBatch::reassert(store_);
  for (const auto& [destination, levels] : sources) {
    // One operation per source, so that each is taken where both ends have
    // a port, as any take of one source is.
    std::map<int32_t, LevelMask> bySource;
    for (const auto& [level, source] : levels) bySource[source].set(level);
    for (const auto& [source, mask] : bySource) {
      RouteOperation operation;
      operation.kind = kTakeKind;
      operation.levels = mask;
      operation.status.entries.push_back({destination, {source}});
      operation.setUserID(0);
      auto command = std::make_unique<TakeCommand>(store_, std::move(operation), 0);
      command->prepare({});
      batch->add(std::move(command));
    }
  }
  {
    std::shared_lock<std::shared_mutex> tables(database_.tablesMutex());
    batch->buildParamLists(database_);
  }
  // What the database cannot send has nothing to re-assert.
  size_t sent = 0;
  for (const auto& [destination, levels] : sources) {
    for (const auto& entry : levels) {
      if (batch->sendsParam(std::to_string(destination) + "." + std::to_string(entry.first))) {
        ++sent;
      } else {
        cells_.drop({destination, entry.first});
      }
    }
  }
  if (sent == 0) return nullptr;
  zlog(LOG_INFO, "Re-asserting the route status of %zu crosspoint(s) whose take outcome is unknown\n", sent);
  return batch;
}
