#pragma once
// A Probel connection over one end of a socketpair, a bus client that records
// what the connection sends, the peer controller on the other end, and
// helpers that fill the status and label caches.
#include <cjson/cJSON.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "protobridge/probel/ProbelConnection.h"
#include "protobridge/probel/SWP08Frame.h"
#include "protobridge/probel/SWP08StreamParser.h"

namespace probeltest {

using Bytes = std::vector<uint8_t>;

// Every message the connection hands the bus: path and body text without
// its "id".
class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The message id differs from run to run; the rest is what is checked.
    CJSONPtr body(cJSON_Duplicate(message.getBody(), true));
    cJSON_DeleteItemFromObjectCaseSensitive(body.get(), "id");
    sent_.emplace_back(message.getPath(), jsonToString(body));
    ids_.push_back(message.getUniqueID());
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  // The message id of the last message sent; empty before the first.
  std::string lastId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_.empty() ? std::string() : ids_.back();
  }

  // Bodies sent on `path`, in order.
  std::vector<std::string> bodies(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : sent_) {
      if (entry.first == path) out.push_back(entry.second);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> sent_;
  std::vector<std::string> ids_;
};

// Writes to its end of the pair; -1 writes nowhere.
class SocketProbelConnection : public ProbelConnection {
 public:
  SocketProbelConnection(ITolkInternalClient* bus, int fd) : ProbelConnection("ProbelTest", bus, nullptr), fd_(fd) {}
  ~SocketProbelConnection() override {
    stopListening();
    endTxThread();
  }

  void transmit(const Bytes& bytes) override {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }

  // The message bytes as a frame arriving from the peer.
  void deliver(const Bytes& message) {
    const Bytes frame = wrapFrame(message);
    receive(frame.data(), frame.size());
  }

 private:
  int fd_;
};

// The controller's end: every byte read, and the messages parsed from them.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {
    parser_.setEventHandler([this](SWP08StreamParser::EventType type, const Bytes& frame) {
      if (type == SWP08StreamParser::kAck) ++acks_;
      if (type == SWP08StreamParser::kMessage) messages_.emplace_back(frame.begin() + 2, frame.end() - 4);
    });
  }

  // Reads what has arrived within `wait`; true when anything came.
  bool pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    uint8_t buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return false;
    raw_.insert(raw_.end(), buffer, buffer + n);
    for (ssize_t i = 0; i < n; ++i) parser_.processByte(buffer[i]);
    return true;
  }

  // Pumps until `done` holds or the deadline passes.
  template <typename Done>
  bool waitFor(Done done, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<Bytes>& messages() { return messages_; }
  Bytes& raw() { return raw_; }
  int acks() const { return acks_; }

 private:
  int fd_;
  SWP08StreamParser parser_;
  std::vector<Bytes> messages_;
  Bytes raw_;
  int acks_ = 0;
};

inline std::unique_ptr<CacheDescription> describe(int destinations, int sources) {
  auto description = std::make_unique<CacheDescription>();
  description->destinationRanges.ranges = {{0, destinations - 1}};
  description->sourceRanges.ranges = {{0, sources - 1}};
  description->levelRanges.ranges = {{0, 15}};
  return description;
}

inline void route(TolkaStatusCache& cache, int destination, uint32_t level, int source, bool notify = false) {
  cache.applyOperation(RouteOperation(destination, LevelMask{level}, source, false), notify);
}

inline void protect(TolkaStatusCache& cache, int destination, uint32_t level, int state, uint32_t device,
                    bool notify = false) {
  cache.applyProtect(RouteOperation(destination, LevelMask{level}, ProtectStatusItem(state, device)), notify);
}

// Replaces a label list with names for ids 0..count-1 from `name`.
template <typename Name>
void fillLabels(LabelOnlyLogicalIOList& list, int count, Name name) {
  cJSON* node = cJSON_CreateObject();
  cJSON* items = cJSON_AddArrayToObject(node, list.itemName().c_str());
  for (int id = 0; id < count; ++id) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "id", id);
    cJSON_AddStringToObject(item, "name", name(id).c_str());
    cJSON_AddItemToArray(items, item);
  }
  list.update(node, LabelOnlyLogicalIOList::kReplace);
  cJSON_Delete(node);
}

}  // namespace probeltest
