/*
 * Builders and recorders for the mixer tests. The builders turn port numbers into port names and
 * make strips with fixed naming; the recorders stand in for the coefficient queue and the bus
 * client and keep copies of what they receive. RecordingClient may be fed from another thread, so
 * its list is guarded by a mutex and waitFor() sleeps until a message arrives.
 */
#pragma once
// Strips made as the mixer builds them, and a coefficient queue that keeps
// what the designs push.
#include <cjson/cJSON.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "zorvixrouter/mixer/Channel.h"
#include "zorvixrouter/mixer/CoefficientQueue.h"

namespace zorvix::mixer::testing {

class RecordingQueue : public CoefficientQueue {
 public:
  // Stores a copy, as the buffer itself is freed on return. The pointer must not be null.
  void push(std::unique_ptr<CoefficientBuffer> buffer) override { buffers.push_back(*buffer); }
  std::vector<CoefficientBuffer> buffers;
};

inline std::vector<std::string> portNames(const std::string& direction, std::vector<int> ports) {
  std::vector<std::string> names;
  for (int p : ports) names.push_back(Channel::portName(direction, p));
  return names;
}

inline std::shared_ptr<Channel> inputStrip(router::ZorvixQSLIDirect* link, int id, std::vector<int> ports,
                                           int partition = 1) {
  // The -1 is the bus number: only a send carries the id of a bus.
  return std::make_shared<Channel>(link, Channel::kInputStrip, Channel::kNoOutput, "Channel " + std::to_string(id),
                                   id, -1, partition, portNames("in", std::move(ports)));
}

inline std::shared_ptr<Channel> outputStrip(router::ZorvixQSLIDirect* link, int outputType, int id,
                                            std::vector<int> ports, int partition = 1) {
  return std::make_shared<Channel>(link, Channel::kOutputStrip, outputType, "Bus " + std::to_string(id), id, -1,
                                   partition, portNames("out", std::move(ports)));
}

// A send of input ports `ports` into `bus`, appended to it.
inline std::shared_ptr<Channel> addSend(router::ZorvixQSLIDirect* link, Channel& bus, int id, std::vector<int> ports) {
  // Bus number and partition come from the bus itself, so the send always matches its parent.
  auto send = std::make_shared<Channel>(link, Channel::kSend, Channel::kNoOutput, "OutInput " + std::to_string(id), id,
                                        bus.id(), bus.partitionId(), portNames("in", std::move(ports)));
  // The bus and the caller share the send, so a test can change it and then have the bus write its
  // rows.
  bus.addChild(send);
  return send;
}

// Keeps the "deviceMixer" member of every NOT "device" {"param": ...} sent.
class RecordingClient : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    CJSONPtr body = message.parseBody();
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(body.get(), "param");
    // A lookup in a null object gives null, so a body without "param" simply yields no mixer.
    const cJSON* mixer = cJSON_GetObjectItemCaseSensitive(param, "deviceMixer");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Duplicated deeply because the parsed body is freed when this call returns.
      if (message.getPath() == "device" && mixer) sent_.emplace_back(cJSON_Duplicate(mixer, 1));
    }
    // Wakes waiters even if nothing was stored; they recheck their own condition.
    changed_.notify_all();
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  // The items whose "oid" is `oid`, as text.
  std::vector<std::string> withOid(const std::string& oid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return withOidLocked(oid);
  }
  // Waits (10 s at most) until `oid` has been sent `n` times; its items.
  std::vector<std::string> waitFor(const std::string& oid, size_t n) {
    // A fixed deadline on the steady clock keeps unrelated messages from extending the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with the mutex held, so it needs the Locked variant: withOid() would lock
    // the same mutex twice.
    changed_.wait_until(lock, deadline, [&] { return withOidLocked(oid).size() >= n; });
    // After a timeout this may hold fewer than `n` items, so callers have to check the size.
    return withOidLocked(oid);
  }

 private:
  // The caller must hold mutex_. Items come back in the order they were sent.
  std::vector<std::string> withOidLocked(const std::string& oid) const {
    std::vector<std::string> out;
    for (const CJSONPtr& item : sent_) {
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(item.get(), "oid");
      if (cJSON_IsString(value) && oid == value->valuestring) out.push_back(jsonToString(item.get()));
    }
    return out;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CJSONPtr> sent_;
};

// Null when the text is not valid JSON.
inline CJSONPtr parse(const std::string& text) { return CJSONPtr(cJSON_Parse(text.c_str())); }
inline std::string print(cJSON* tree) {
  // Takes ownership, so a fresh toJSON() result can be passed straight in and must not be used or
  // freed afterwards.
  CJSONPtr owned(tree);
  return jsonToString(owned.get());
}

}  // namespace zorvix::mixer::testing
