#pragma once
// The bridge's Ember+ provider ("EmberPlus", points of type "Ember Plus"):
// it owns the element tree consumers browse, builds it from the router and
// keeps it current, and turns every label or crosspoint change of the tree
// into an update sent to every connected consumer.
//
// emberMode 1 (physical, the default): one matrix of the frame's physical
// output and input channels, labelled and connected from the frame device
// daemon's "deviceConnection" and "physicalStatus" answers (RSP "device"
// from connID 100); a consumer's connect switches the device directly.
// Any other value (logical): one matrix per level of the route database,
// sized and labelled from the label cache and connected from the status
// cache; a consumer's connect is a take.
//
// The tree follows the router whether or not a consumer is connected, so
// that one who connects later reads the crosspoints as they are: in
// logical mode the manager is the status cache's one listener for it; in
// physical mode it follows the router device's own path ("device.<id>",
// subscribed once the device is known), whose NOTs report every pair the
// device switched, and every "physicalStatus" answer. A destination the
// route status leaves without a source (or with one the tree lacks) shows
// no connection. A label answer that
// comes after a build gave up waiting for it rebuilds the tree; a status
// answer that comes late connects the tree it finds.
//
// The first accepted consumer builds the tree on the listener thread; a
// change of emberMode rebuilds a built tree; a change of the database's
// lists (a "db" notice or answer that changed the label cache) rebuilds a
// logical tree on a thread of the manager's own. Changes that come while
// that thread builds are followed by one more build once it is done, so
// the tree always ends with the latest lists (labels and sizes). The first
// tree's own labels and crosspoints are not announced (no consumer has
// seen it; its first request waits for it).
//
// A consumer's connect shows in the tree at once, before the router has
// answered it. Should the route controller refuse the take (a CMDRSP other
// than 200: 204, 492, ...), or the router device refuse the switch (an RSP
// other than 200 on its path, such as 400 for a pair of ports of different
// types), or either leave it unanswered for the answer wait (130 s, beyond
// the route controller's own 120 s for its devices), the crosspoint goes
// back and every consumer is told: in logical mode to what the route status
// cache holds; in physical mode to what the device last reported for that
// output (else the source shown before the connect), and the device is
// asked for the output's status again. The tree never keeps a connect that
// was not made.
//
// A rebuild makes the new tree aside, without announcing it, and then swaps
// it in and announces it in one step, with the router's changes held off
// and every request on the old tree answered: a consumer never reads the
// old tree after the new one's updates. Readers keep the tree they took
// (see ProviderTree). The manager waits for its rebuild thread before it
// goes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protobridge/emberplus/Dispatcher.h"
#include "protobridge/emberplus/Model.h"
#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/TolkaStatusCache.h"

class EmberPlusConnection;
class ThirdPartyDBCache;

class EmberPlusConnectionManager : public ThirdPartyConnectionManager, public model::NotificationSink {
 public:
  static constexpr const char* kName = "EmberPlus";
  static constexpr int kDefaultPort = 9000;
  static constexpr int kFrameDeviceConnID = 100;

  // How long a build waits for the router's answers (tests shorten them).
  struct Waits {
    std::chrono::milliseconds labelStep{200};
    int labelSteps = 11;
    std::chrono::milliseconds statusStep{100};
    int statusSteps = 11;
    std::chrono::milliseconds logical{500};
    // Then, while the database has not answered yet (no level list, as just
    // after a start), steps of a further wait; within the first consumer's
    // wait for its first tree.
    std::chrono::milliseconds listsStep{100};
    int listsSteps = 250;
  };

  // `labels` defaults to the daemon's label cache.
  EmberPlusConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* statusCache,
                             ThirdPartyDBCache* labels = nullptr);
  ~EmberPlusConnectionManager() override;

  // The physical answers and reports, the take answers and the database's
  // changes; never reported as handled, and nothing goes to the base (no
  // "device" service).
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  // "tcp" with "server" true: an outgoing link; anything else nothing.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // "tcp" 9000, type "Ember Plus", enabled, ten connections.
  void createDefaultTCPServers() override;
  // An Ember+ server entry (which carries emberMode); an empty type becomes
  // "Ember Plus".
  std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json) override;
  // "EmberPlusRemoteClient<n>", connected and added; the first one builds
  // the tree here. 1.
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;

  // model::NotificationSink: each change is broadcast as one update.
  void matrixConnectionChanged(model::matrix::Matrix& matrix, const model::matrix::Signal& target) override;
  void integerValueChanged(const model::Path& path, int value) override;
  void stringValueChanged(const model::Path& path, const std::string& text) override;

  // Builds a new tree and makes it current (rebuilds never overlap). When
  // labels came that the new tree lacks, a rebuild thread follows.
  void rebuildTree();
  // A rebuild on the manager's thread; false when one is running already.
  bool startRebuildThread();
  // Encodes once and sends the frames to every connected consumer.
  void broadcast(const ember::glow::Root& root);

  int emberMode() const { return emberMode_.load(); }
  // A change rebuilds the tree when one has been built.
  void setEmberMode(int mode);
  glow::Dispatcher& dispatcher() { return dispatcher_; }
  std::shared_ptr<glow::ProviderTree> tree() const { return dispatcher_.currentTree(); }
  bool treeBuilt() const { return treeBuilt_.load(); }
  int rebuildCount() const { return rebuilds_.load(); }

  void addConsumer(EmberPlusConnection* connection);
  void removeConsumer(EmberPlusConnection* connection);

  // The physical labels ("" beyond the lists) and the device id.
  std::string physicalDeviceID() const;
  std::string physicalDestinationLabel(int index) const;
  std::string physicalSourceLabel(int index) const;

  void requestPhysicalLabels();
  void requestPhysicalStatus(const std::vector<std::string>& destinationLabels);

  void setWaits(const Waits& waits) { waits_ = waits; }

  static constexpr std::chrono::milliseconds kDefaultTakeAnswerWait{130000};
  static constexpr int kUnanswered = -1;
  // Called before the take `messageId` goes on the bus (its answer may come
  // at once) with the crosspoint that a consumer's connect showed early (a
  // connect's take has one destination).
  void takeSent(const std::string& messageId, int destination, std::vector<uint32_t> levels);
  // The same for the physical switch `messageId` of `target`, which showed
  // `previousSource` before the connect (-1: none).
  void physicalSwitchSent(const std::string& messageId, int target, int previousSource);
  // The take or switch `messageId` could not be sent: it will never be
  // answered.
  void takeNotSent(const std::string& messageId);
  void setTakeAnswerWait(std::chrono::milliseconds wait) { takeAnswerWait_ = wait; }
  std::chrono::milliseconds takeAnswerWait() const { return takeAnswerWait_.load(); }
  size_t takesWaiting() const;

 private:
  // The tree's nodes, matrices and labels, without crosspoints.
  std::shared_ptr<glow::ProviderTree> buildTree();
  void buildMatrix(glow::ProviderTree& tree, int level, model::Element* parent);
  // Connects every target of a new tree as the router reports it (the
  // status cache, or the device's status), under followMutex_.
  void connectFromRouter(glow::ProviderTree& tree);
  void readDeviceConnections(const cJSON* connections);
  // A "physicalStatus" answer or the pairs of the device's NOT: stored, and
  // shown in the current tree.
  void readPhysicalStatus(const cJSON* status);
  void readSwitchedPairs(const cJSON* pairs);
  void showPhysicalStatus(const std::map<std::string, std::string>& status);
  // The source index a status text ("<device>.<source label>") names in
  // `sources`; 0 when it names none.
  static int physicalSourceIndex(const std::string& status, const std::vector<std::string>& sources);
  // Sends GET on the device's path for `destinationLabels`.
  void askPhysicalStatus(const std::vector<std::string>& destinationLabels);
  // Waits up to `steps` × `step` for `flag`; true when it was set.
  bool waitFor(const bool& flag, std::chrono::milliseconds step, int steps);
  // The current tree was built before the latest labels: the frame's
  // (physical) or the database's (logical).
  bool treeLacksLabels() const;

  // The status cache's changes, in logical mode, into the current tree.
  void followRouteStatus(const std::vector<RouteOperation>& operations);

  // A waiting take's or switch's answer: `status` 200 confirms it, anything
  // else (kUnanswered too) puts the router's state back in the tree.
  void settleTake(const std::string& messageId, int status);
  // The crosspoints of `destination` on `levels` as the status cache has
  // them, told to every consumer.
  void showRouteStatus(int destination, const std::vector<uint32_t>& levels);
  // Physical target `target` back to what the device last reported for it,
  // else to `previousSource`; and the device is asked again.
  void showDeviceStatus(int target, int previousSource);
  // Body of the thread that settles takes whose answer wait has passed.
  void watchTakes();

  ThirdPartyDBCache& labels_;
  glow::Dispatcher dispatcher_;
  std::atomic<int> emberMode_{glow::Dispatcher::kPhysicalMode};
  std::atomic<bool> treeBuilt_{false};
  std::atomic<int> rebuilds_{0};
  Waits waits_;

  std::mutex treeMutex_;  // one rebuild at a time
  // Orders the router's changes to the current tree (route status, device
  // reports, settled takes) with a rebuild's swap: none falls between the
  // new tree's reading of the router and its taking over. Taken before a
  // tree's access lock.
  std::mutex followMutex_;
  std::atomic<int> building_{0};  // rebuilds under way or waiting to start

  std::mutex rebuildThreadMutex_;
  std::thread rebuildThread_;
  std::atomic<bool> rebuilding_{false};

  std::mutex consumersMutex_;
  std::vector<EmberPlusConnection*> consumers_;

  struct WaitingTake {
    int destination;
    std::vector<uint32_t> levels;  // empty for a physical switch
    bool physical = false;
    int previousSource = -1;
    std::chrono::steady_clock::time_point deadline;
  };
  mutable std::mutex takesMutex_;
  std::condition_variable takesChanged_;
  std::map<std::string, WaitingTake> takes_;
  std::thread takeWatcher_;
  bool stopping_ = false;
  std::atomic<std::chrono::milliseconds> takeAnswerWait_{kDefaultTakeAnswerWait};

  mutable std::mutex physicalMutex_;
  std::condition_variable physicalArrived_;
  std::vector<std::string> destinationLabels_, sourceLabels_;
  std::string deviceID_;
  bool labelsReceived_ = false;
  std::map<std::string, std::string> status_;
  bool statusReceived_ = false;
  // Counts the label answers that changed the labels; a tree records the
  // count it was built with.
  uint64_t labelsGeneration_ = 0;

  // Last: removed first, so no cache pass reaches a manager that is going.
  TolkaStatusCache::Handle statusListener_;
};
