#pragma once
// Test doubles of the QZ link tests: a bus client that records what is sent
// and a QZ connection point that records the packets it sends.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "heritaged/link/QZConnectionPoint.h"

namespace heritagedtest {

class RecordingBus : public ITolkInternalClient {
 public:
  struct Sent {
    unsigned verb;
    std::string path;
    std::string id;
    std::string body;  // unformatted JSON
    int32_t dst;
  };
  int sendMessage(TolkInternalMessage& message) override {
    char* text = cJSON_PrintUnformatted(message.getBody());
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({message.getVerb(), message.getPath(), message.getUniqueID(), text ? text : "", message.getDst()});
    cJSON_free(text);
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  // The messages with `verb` whose body holds every fragment.
  size_t count(unsigned verb, const std::vector<std::string>& fragments) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Sent& s : sent_) {
      bool all = s.verb == verb;
      for (const std::string& f : fragments) all = all && s.body.find(f) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }

  // Every message sent, in order.
  std::vector<Sent> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

  // The commands sent on "route", in order.
  std::vector<Sent> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sent> found;
    for (const Sent& s : sent_) {
      if (s.verb == VERB_CMD && s.path == "route") found.push_back(s);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

class RecordingPoint : public QZConnectionPoint {
 public:
  explicit RecordingPoint(ITolkInternalClient* bus) : QZConnectionPoint(bus, nullptr) { setName("HBus0"); }
  int sendPacket(const HBus2Packet& packet) override {
    auto copy = std::make_shared<QZSwitchPacket>();
    if (const auto* qz = dynamic_cast<const QZSwitchPacket*>(&packet)) *copy = *qz;
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(copy);
    return 0;
  }
  int sendBytes(const std::vector<uint8_t>&) override { return 0; }
  // Sent at once, not through the retry thread, so that what a listener
  // pushed is recorded by the time it returns.
  int queuePackets(HBusPacketQueue& packets) override { return sendNow(packets); }
  int linkType() const override { return kHBus; }
  int relayGDPPacket(QZConnectionPoint&, const GDPPacket&) override { return 0; }

  std::vector<std::shared_ptr<QZSwitchPacket>> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<QZSwitchPacket>> sent_;
};

}  // namespace heritagedtest
