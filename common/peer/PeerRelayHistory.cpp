/*
 * Remembers, by hash, which messages came in from peer frames or went out to them, and marks per
 * thread the link a message is coming in from. states_ answers lookups, while order_ holds the
 * same keys by age so that expire can drop the oldest from its front. expire, find and insert rely
 * on the caller holding mutex_.
 */
#include "common/peer/PeerRelayHistory.h"

#include <functional>
#include <string>

#include "common/bus/TolkInternalMessage.h"

namespace {
thread_local const void* tlsOrigin = nullptr;
}  // namespace

// The replaced marker is saved and put back by the destructor, so scopes may nest but must end on
// the thread that began them.
PeerRelayOrigin::PeerRelayOrigin(const void* peer) : previous_(tlsOrigin) { tlsOrigin = peer; }
PeerRelayOrigin::~PeerRelayOrigin() { tlsOrigin = previous_; }
const void* PeerRelayOrigin::current() { return tlsOrigin; }

// A capacity of 0 becomes 1, because insert runs expire at once and would otherwise drop the entry
// it has just added.
PeerRelayHistory::PeerRelayHistory(size_t capacity, std::chrono::milliseconds window)
    : capacity_(capacity == 0 ? 1 : capacity), window_(window) {}

uint64_t PeerRelayHistory::keyOf(TolkInternalMessage& message) {
  std::string key = verbText(message.header.verb);
  key += '\n';
  key += message.header.path;
  key += '\n';
  key += std::to_string(message.header.dst);
  key += '\n';
  key += message.getUniqueID();
  key += '\n';
  // The body as it is sent on: a relay sends the parsed tree's print, which
  // reads back to the same print at the next frame. A body that is not JSON
  // travels as received.
  cJSON* body = message.getBody();
  if (cJSON_IsNull(body)) {
    key += message.bodyText();
  } else {
    key += jsonToString(body);
  }
  return std::hash<std::string>{}(key);
}

void PeerRelayHistory::expire(Clock::time_point now) {
  while (!order_.empty() && (order_.size() > capacity_ || now - order_.front().second > window_)) {
    const auto [key, when] = order_.front();
    order_.pop_front();
    auto it = states_.find(key);
    // The time check keeps an older queue record from erasing a state stored later under the same
    // key.
    if (it != states_.end() && it->second.seen == when) states_.erase(it);
  }
}

PeerRelayHistory::State* PeerRelayHistory::find(uint64_t key) {
  auto it = states_.find(key);
  return it == states_.end() ? nullptr : &it->second;
}

void PeerRelayHistory::insert(uint64_t key, bool relayed, Clock::time_point now) {
  states_[key] = State{relayed, now};
  order_.emplace_back(key, now);
  expire(now);
}

bool PeerRelayHistory::admit(TolkInternalMessage& message) {
  const uint64_t key = keyOf(message);
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  expire(now);
  if (find(key)) return false;
  insert(key, false, now);
  return true;
}

bool PeerRelayHistory::admitInOrder(TolkInternalMessage& message, std::unique_lock<std::mutex>& handOver) {
  std::unique_lock<std::mutex> order(handOverMutex_);
  if (!admit(message)) return false;
  handOver = std::move(order);
  return true;
}

// For a message admitted from a peer, the first call finds the entry unrelayed and gives true, and
// a second gives false. For one that began here, the entry made now also causes admit to refuse it
// when it comes back.
bool PeerRelayHistory::markRelayed(TolkInternalMessage& message) {
  const uint64_t key = keyOf(message);
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  expire(now);
  if (State* state = find(key)) {
    if (state->relayed) return false;
    // The entry keeps its first time, so relaying a message does not lengthen how long it is
    // remembered.
    state->relayed = true;
    return true;
  }
  insert(key, true, now);
  return true;
}

size_t PeerRelayHistory::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_.size();
}
