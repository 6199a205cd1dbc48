/*
 * Sends the switches of QZ routers and answers the bus requests once their parameters are
 * confirmed or time runs out. The thread takes the waiting requests as one cycle: it sends a
 * batch, waits for the confirmations that confirmSwitch() queues, sends the next batch when none
 * is pending, and resends after a time-out. Other packets go out between cycles, when no request
 * waits. workMutex_ guards the two input queues and confirmMutex_ the confirmations; the cycle
 * itself belongs to the thread and needs no lock.
 */
#include "heritaged/router/XpointRetryThread.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "heritaged/link/QZConnectionPoint.h"
#include "heritaged/protocol/QZPacket.h"
#include "heritaged/router/QZRouter.h"
#include "platform/Log.h"

using Clock = std::chrono::steady_clock;
using zorvix::zlog;

namespace {

// A wall-clock time stamp, then the text, on standard output.
void printStamped(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printStamped(const char* format, ...) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::printf("%ld.%06ld ", static_cast<long>(now.tv_sec), now.tv_nsec / 1000);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

std::string paramText(const DeviceParam& param) {
  CJSONPtr json(param.toJSON());
  char* text = cJSON_PrintUnformatted(json.get());
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

XpointRetryThread::XpointRetryThread(QZConnectionPoint& point, SwitchWindows windows)
    : MyThreadClass("XpointRetryThread"), point_(point), windows_(windows) {
  stackSize = 1024 * 1024;
}

XpointRetryThread::~XpointRetryThread() {
  // Joined here because the thread uses this class's members, which are gone by the time the base
  // destructor runs.
  end();
  join();
}

void XpointRetryThread::end() {
  {
    // stopping_ is read under either mutex, so both are held while it changes; neither wait can
    // then miss the wake-up. The other methods here take one at a time, so this order cannot
    // deadlock with them.
    std::lock_guard<std::mutex> work(workMutex_);
    std::lock_guard<std::mutex> confirm(confirmMutex_);
    stopping_ = true;
    MyThreadClass::end();
  }
  workCond_.notify_all();
  confirmCond_.notify_all();
}

int XpointRetryThread::queueRequest(Request request) {
  int result;
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    if (stopping_) return 0;
    if (requests_.size() >= kQueueLimit) {
      result = -1;
    } else {
      requests_.push_back(std::move(request));
      result = static_cast<int>(requests_.size());
    }
  }
  workCond_.notify_one();
  return result;
}

// With room for two of five packets, two are moved out, three stay with the caller and the result
// is -1. Null entries are dropped.
int XpointRetryThread::queuePackets(std::vector<std::unique_ptr<HBus2Packet>>& packets) {
  int result;
  {
    std::lock_guard<std::mutex> lock(workMutex_);
    if (stopping_) return 0;
    size_t taken = 0;
    for (; taken < packets.size() && packets_.size() < kQueueLimit; ++taken) {
      if (packets[taken]) packets_.push_back(std::move(packets[taken]));
    }
    packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(taken));
    result = packets.empty() ? static_cast<int>(packets_.size()) : -1;
  }
  workCond_.notify_one();
  return result;
}

// Only queues: runCycle() does the matching, so the caller does not wait for a send.
void XpointRetryThread::confirmSwitch(const std::string& routerID, const DeviceParam& param) {
  {
    std::lock_guard<std::mutex> lock(confirmMutex_);
    if (stopping_) return;
    confirmations_.push_back({routerID, param});
  }
  confirmCond_.notify_one();
}

void XpointRetryThread::InternalThreadEntry() {
  while (true) {
    Cycle cycle;
    std::vector<std::unique_ptr<HBus2Packet>> packets;
    {
      std::unique_lock<std::mutex> lock(workMutex_);
      workCond_.wait(lock, [this] { return stopping_ || !requests_.empty() || !packets_.empty(); });
      if (stopping_) return;
      // Packets are taken only when no request waits, so at most one of the two lists is filled
      // and switches go first.
      if (requests_.empty()) {
        while (!packets_.empty() && packets.size() < kPacketBatch) {
          packets.push_back(std::move(packets_.front()));
          packets_.pop_front();
        }
      }
      // All waiting requests join one cycle; those arriving later wait for the next.
      while (!requests_.empty()) {
        cycle.push_back(std::move(requests_.front()));
        requests_.pop_front();
      }
    }
    if (!packets.empty()) {
      sendPacketBatch(packets);
    } else {
      runCycle(cycle);
    }
  }
}

void XpointRetryThread::runCycle(Cycle& cycle) {
  if (cycle.size() > kSwitchBatch) printStamped("currentParamList size: %zu\n", cycle.size());
  {
    // What the router reported before this cycle sent anything confirms
    // none of its switches.
    std::lock_guard<std::mutex> lock(confirmMutex_);
    confirmations_.clear();
  }
  int sent = sendUntilSomethingWent(cycle);
  if (sent == 0) {
    zlog(LOG_ERR, "Error: QZ ParamList generated no switches.\n");
    answerFinished(cycle);
    return;
  }
  if (answerFinished(cycle)) return;
  Clock::time_point deadline = Clock::now() + windows_.forSwitches(sent);
  std::unique_lock<std::mutex> lock(confirmMutex_);
  while (true) {
    confirmCond_.wait_until(lock, deadline, [this] { return stopping_ || !confirmations_.empty(); });
    if (stopping_) return;
    if (!confirmations_.empty()) {
      if (confirmations_.size() > 1) printStamped("Multiple recvQ: %zu\n", confirmations_.size());
      // Taken out before unlocking, so that sends and answers run without the mutex and more
      // confirmations can be queued meanwhile.
      const Confirmation confirmation = std::move(confirmations_.front());
      confirmations_.pop_front();
      lock.unlock();
      bool matched = false;
      int remaining = 0;
      int pending = 0;
      for (Request& request : cycle) {
        const bool mine = request.router && request.router->getUniqueID() == confirmation.routerID;
        for (DeviceParam& param : request.params) {
          // One confirmation settles one request: if two requests ask for the same switch, the
          // first takes the first confirmation and the second waits for another. Repeats inside a
          // request are completed together.
          if (mine && !matched && !request.answered && !param.complete && param.matches(confirmation.param)) {
            // Every parameter of the request asking for this switch.
            for (DeviceParam& same : request.params) {
              if (!same.complete && same.matches(confirmation.param)) {
                same.complete = true;
                same.pending = false;
              }
            }
            matched = true;
          }
          remaining += param.complete ? 0 : 1;
          pending += param.pending ? 1 : 0;
        }
      }
      if (!matched) {
        printStamped("changedParamList == NULL, totalNumRemaining=%d, totalNumPending=%d\n", remaining, pending);
      }
      if (answerFinished(cycle)) {
        zlog(LOG_DEBUG, "QZ param list All Completed Successfully!!\n");
        return;
      }
      if (pending == 0) {
        // The batch in flight is all confirmed: the next one goes now.
        deadline += windows_.forSwitches(sent);
        sent = sendUntilSomethingWent(cycle);
        if (answerFinished(cycle)) return;
      }
      lock.lock();
      continue;
    }
    if (Clock::now() < deadline) continue;
    lock.unlock();
    int pending = 0;
    bool timedOut = false;
    for (Request& request : cycle) {
      for (const DeviceParam& param : request.params) pending += param.pending ? 1 : 0;
      const bool open = std::any_of(request.params.begin(), request.params.end(),
                                    [](const DeviceParam& p) { return !p.complete; });
      // Only requests with open parameters are charged with a time-out; finished ones were
      // answered already.
      if (request.answered || !open) continue;
      ++request.retries;
      std::printf("%s: Timeout waiting for QZ switch responses. (%d)\n", point_.getName().c_str(), request.retries);
      // Strictly greater, so a request gets its full kMaxResends resends before it is given up.
      if (request.retries > kMaxResends) {
        zlog(LOG_WARNING, "Maximum QZ retries exceeded. Exit. (%d)\n", request.retries);
        std::printf("Maximum QZ retries exceeded. Exit. (%d)\n", request.retries);
        answer(request, STATUS_REQUEST_TIMEOUT);
        timedOut = true;
      }
    }
    if (timedOut) {
      // The cycle ends here: whatever else it holds gets its answer too.
      for (Request& request : cycle) {
        if (!request.answered) answer(request, STATUS_REQUEST_TIMEOUT);
      }
      return;
    }
    // Picks from the front of the cycle again, so unconfirmed switches go out once more and
    // leftover room takes switches not yet sent.
    sent = sendUntilSomethingWent(cycle);
    if (answerFinished(cycle)) return;
    deadline += windows_.forSwitches(sent);
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(windows_.forSwitches(sent));
    printStamped("Resent: %d, Pending=%d, delayInc=%d\n", sent, pending, static_cast<int>(window.count()));
    lock.lock();
  }
}

int XpointRetryThread::sendUntilSomethingWent(Cycle& cycle) {
  // Each round either sends or completes at least one parameter.
  while (true) {
    const int sent = sendNextBatch(cycle, kSwitchBatch);
    // 0 can also mean that a round met only unusable parameters, so open ones are looked for
    // before giving up.
    if (sent > 0) return sent;
    const bool open = std::any_of(cycle.begin(), cycle.end(), [](const Request& r) {
      return std::any_of(r.params.begin(), r.params.end(), [](const DeviceParam& p) { return !p.complete; });
    });
    if (!open) return 0;
  }
}

int XpointRetryThread::sendNextBatch(Cycle& cycle, size_t max) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;
  size_t built = 0;
  for (Request& request : cycle) {
    size_t candidates = 0;
    for (DeviceParam& param : request.params) {
      if (built >= max) break;
      if (param.complete) continue;
      // Limits how many open parameters of a request one round looks at. With max 2 and two
      // unusable parameters before a good one, the first round completes the two and sends
      // nothing; the next sends the good one.
      if (candidates++ >= max) break;
      std::unique_ptr<QZSwitchPacket> packet;
      if (request.router) packet = request.router->buildSwitchRequest(param);
      if (!packet) {
        std::printf("Invalid QZ Switch Param: %s\n", paramText(param).c_str());
        // Completed although never sent, since otherwise it would keep its request open until the
        // time-out.
        param.complete = true;
        param.pending = false;
        continue;
      }
      point_.logPacket(*packet, true);
      const std::vector<uint8_t> encoded = packet->encode();
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
      // sendInWrites() uses these offsets to cut between packets.
      ends.push_back(bytes.size());
      param.pending = true;
      request.anySent = true;
      ++built;
    }
    if (built >= max) break;
  }
  if (!bytes.empty()) {
    if (bytes.size() > kMaxWrite) zlog(LOG_ERR, "sendNextBatch size = %zu error\n", bytes.size());
    sendInWrites(bytes, ends);
  }
  return static_cast<int>(built);
}

bool XpointRetryThread::answerFinished(Cycle& cycle) {
  bool all = true;
  for (Request& request : cycle) {
    // Keeps an answer from going out twice, as this runs after each step of a cycle.
    if (request.answered) continue;
    const bool open = std::any_of(request.params.begin(), request.params.end(),
                                  [](const DeviceParam& p) { return !p.complete; });
    if (open) {
      all = false;
      continue;
    }
    // Complete without a switch sent: no parameter named a port.
    answer(request, request.anySent ? STATUS_OK : STATUS_NOT_FOUND);
  }
  return all;
}

void XpointRetryThread::answer(Request& request, int status) {
  // Set before the router and bus are looked at, so a request that cannot be answered still counts
  // as done and cannot hold the cycle open.
  request.answered = true;
  if (!request.router) return;
  ITolkInternalClient* bus = request.router->getBusClient();
  if (bus == nullptr) return;
  RSPMessage rsp("device." + request.router->getUniqueID(), request.source, request.id, VERB_SET, nullptr, status);
  bus->sendMessage(rsp);
}

// These packets are sent once: no confirmation is awaited and nothing is resent. Null entries were
// already dropped by queuePackets().
void XpointRetryThread::sendPacketBatch(std::vector<std::unique_ptr<HBus2Packet>>& packets) {
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;
  for (const auto& packet : packets) {
    point_.logPacket(*packet, true);
    const std::vector<uint8_t> encoded = packet->encode();
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    ends.push_back(bytes.size());
  }
  if (bytes.size() > kMaxWrite) {
    zlog(LOG_DEBUG, "sendNextBatch size = %zu error, numResponses=%zu\n", bytes.size(), packets.size());
  }
  sendInWrites(bytes, ends);
}

void XpointRetryThread::sendInWrites(const std::vector<uint8_t>& bytes, const std::vector<size_t>& ends) {
  size_t from = 0;
  while (from < bytes.size()) {
    // The furthest packet end within one write; a packet longer than a
    // write goes in pieces.
    size_t to = std::min(bytes.size(), from + kMaxWrite);
    // Searched from the last end back, so the first hit is the furthest; it lies past from, so
    // each turn makes progress.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
      if (*end > from && *end <= from + kMaxWrite) {
        to = *end;
        break;
      }
    }
    point_.sendRaw(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(to)));
    from = to;
  }
}
