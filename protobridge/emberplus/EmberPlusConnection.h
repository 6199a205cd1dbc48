#pragma once
// One Ember+ consumer's link, whatever carries it: it reads the consumer's
// requests (glow::Consumer) and sends what the provider writes. The link
// itself does not follow the route status cache: the manager keeps the one
// tree current for every consumer, and for none. A message's frames go out
// whole: sendFrames holds the link's send lock across them.
//
// While connected the link is one of the manager's consumers, so every
// broadcast reaches it. Settings carry the manager-wide emberMode:
// "details": {"emberMode": true|false} in the point's JSON, read back as
// an integer (true is 1).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protobridge/emberplus/Dispatcher.h"
#include "protoframework/ThirdPartyConnectionPoint.h"

class EmberPlusConnectionManager;

class EmberPlusConnection : public ThirdPartyConnectionPoint, public glow::ConsumerLink {
 public:
  static constexpr const char* kType = "Ember Plus";

  EmberPlusConnection(ITolkInternalClient* busClient, EmberPlusConnectionManager* manager);
  ~EmberPlusConnection() override;

  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  void update(ConnectionPoint& other) override;
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }
  // Registers with the manager's consumers (connected) or leaves them.
  void setConnected(bool connected) override;

  void receive(const uint8_t* bytes, size_t length) override;
  bool followsStatusCache() override { return false; }
  // Never called: the link does not listen (the manager does).
  void statusChanged(const std::vector<RouteOperation>&) override {}

  // One frame on the link; false when it could not be sent.
  virtual bool sendData(const std::vector<uint8_t>& bytes) = 0;
  bool sendFrame(const std::vector<uint8_t>& frame);

  // glow::ConsumerLink
  void sendFrames(const std::vector<std::vector<uint8_t>>& frames) override;
  // CMD "route" {"take"}; the manager follows its answer, so that a take
  // the route controller refuses, or whose answer cannot come (see
  // RouteAnswers), does not stay in the tree.
  void requestTake(const RouteOperation& take) override;
  // SET on the frame device's path: {"param": {<destination label>:
  // "<device id>.<source label>"}}; the manager follows its answer, so that
  // a switch the device refuses does not stay in the tree.
  void sendPhysicalSwitch(int destination, uint32_t levelMask, int source, int previousSource) override;

  glow::Consumer& consumer() { return consumer_; }

 protected:
  // Leaves the manager's consumers; a link's destructor calls it first, so
  // no broadcast reaches a link that is going.
  void detachFromManager();

 private:
  EmberPlusConnectionManager* const manager_;
  glow::Consumer consumer_;
  std::mutex sendMutex_;
};
