/*
 * Lets connection code be tested without a live bus: managers build points, points build devices,
 * and what they send through the client they were given ends up in a recorder. A test hands that
 * client to a manager, which passes it and itself on to the points it makes. Behaviour is steered
 * through plain public fields that a test sets before the call under test, and counters are read
 * back afterwards. The free functions make point JSON and request messages in the form these
 * classes take.
 */
#pragma once
// Small concrete points, devices and managers for the connection tests, and a
// bus client that records what it is asked to send.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectedDevice.h"
#include "common/connection/ConnectionPoint.h"
#include "common/connection/ConnectionPointManager.h"
#include "common/util/Utilities.h"

namespace conntest {

struct SentMessage {
  unsigned verb;
  std::string path;
  std::string body;  // unformatted JSON
  // The tree is parsed afresh on each call and owned by the caller, so it outlives a later
  // clear().
  CJSONPtr json() const { return parseCJSONPtr(body); }
};

// One mutex guards both lists, so code under test may send from its own threads while the test
// reads.
class RecordingClient : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The body is turned into text here because the message belongs to the caller and may change
    // or be gone when the test looks.
    sent_.push_back({message.getVerb(), message.getPath(), jsonToString(message.getBody())});
    return 0;
  }
  // Returns at once and leaves the message untouched, so a loop polling this client gets no pause
  // from it.
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptions_.push_back(path);
  }
  std::vector<SentMessage> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<std::string> subscriptions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return subscriptions_;
  }
  // Forgets the messages only; recorded subscriptions stay.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<SentMessage> sent_;
  std::vector<std::string> subscriptions_;
};

// Answers describeSwitch from a table of parameter name -> result (2 when absent).
class TestDevice : public ConnectedDevice {
 public:
  using ConnectedDevice::ConnectedDevice;
  // Only the name part of the oid is looked at, so two parameters that share a name get the same
  // result.
  int describeSwitch(DeviceParam& param) override {
    auto it = results.find(param.oid.name);
    return it == results.end() ? SWITCH_NOT_MINE : it->second;
  }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  // Fill this before the call under test, as lookups take no lock.
  std::map<std::string, int> results;
};

class TestRouter : public ConnectedRouter {
 public:
  using ConnectedRouter::ConnectedRouter;
  int describeSwitch(DeviceParam&) override { return SWITCH_APPLIED; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  Frame buildFrame() const override {
    Frame frame;
    frame.id = "frame1";
    return frame;
  }
};

// A point whose link "connects" on start when `connectOnStart` is set.
class TestPoint : public ConnectionPoint {
 public:
  TestPoint(const std::string& type, ITolkInternalClient* client, AbstractConnectionPointManager* manager,
            bool deletable = false)
      : ConnectionPoint(type, client, manager) {
    setDeletable(deletable);
  }
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override {
    return std::make_unique<TestDevice>(details);
  }
  // The link is set within the call and not from a thread, so connectOnStart must be set
  // beforehand. The call is counted either way.
  int start() override {
    ++starts;
    if (connectOnStart) setConnected(true);
    return 0;
  }
  void stop() override {
    ++stops;
    ConnectionPoint::stop();
  }
  TestDevice* testDevice(const std::string& uniqueID) const {
    // The cast holds because createDevice() makes nothing but TestDevice. The raw pointer does not
    // keep the device alive, so use it only while the point still holds that device.
    return static_cast<TestDevice*>(findDevice(uniqueID).get());
  }
  bool connectOnStart = false;
  int starts = 0;
  int stops = 0;
};

// {"type", "name", "uniqueID", "phy": [tcp phy]}; server=false makes it an
// incoming (server) point.
inline std::string pointJSON(const std::string& uniqueID, bool server = true, const std::string& type = "test") {
  // The id and type are pasted in unescaped and must not hold quotes or backslashes. For the id
  // "a" the name becomes "N-a".
  return R"({"type":")" + type + R"(","name":"N-)" + uniqueID + R"(","uniqueID":")" + uniqueID +
         R"(","phy":[{"type":"tcp","ipAddress":"127.0.0.1","port":5000,"server":)" + (server ? "true" : "false") +
         "}]}";
}

class TestManager : public ConnectionPointManager {
 public:
  TestManager(ITolkInternalClient* client, const std::string& name = "test")
      : ConnectionPointManager(name, "test", client) {}

  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override {
    auto point = std::make_unique<TestPoint>(getType(), getBusClient(), this);
    // When the JSON does not load, the half-built point is destroyed here and the caller gets
    // null.
    if (point->loadFromJSON(json) != 0) return nullptr;
    return point;
  }
  void createDefaultTCPServers() override {
    // Counted even when nothing is added, so a test can tell "not asked" from "asked without
    // result".
    ++defaultServerCalls;
    if (addDefaults) addTCPServer(std::make_unique<ConnectionPointTCPServer>(7788, "tcp"));
  }

  // An incoming point as a daemon makes it for an accepted connection.
  std::unique_ptr<ConnectionPoint> makeIncoming(const std::string& uniqueID, bool connected) {
    auto point = std::make_unique<TestPoint>(getType(), getBusClient(), this, true);
    point->loadFromJSON(parseCJSONPtr(pointJSON(uniqueID, false)).get());
    point->connectOnStart = connected;
    return point;
  }
  // This is the manager's own lock. A thread holding it must not call a method that takes it
  // again, since std::mutex is not recursive.
  std::mutex& pointsMutex() { return pointsMutex_; }

  bool addDefaults = false;
  int defaultServerCalls = 0;
};

inline TolkInternalMessage makeRequest(unsigned verb, const std::string& path, const std::string& body,
                                       int32_t src = 42) {
  // The message gets the raw tree from cJSON_Parse, which is null when the body is not JSON.
  TolkInternalMessage message(verb, path, cJSON_Parse(body.c_str()));
  message.header.src = src;
  return message;
}

inline std::string bodyOf(TolkInternalMessage& message) { return jsonToString(message.getBody()); }

// The body of a message with the volatile "id" removed.
inline std::string bodyWithoutId(TolkInternalMessage& message) {
  // A deep copy is edited, so the message itself keeps its id.
  CJSONPtr copy(cJSON_Duplicate(message.getBody(), true));
  cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "id");
  return jsonToString(copy.get());
}

}  // namespace conntest
