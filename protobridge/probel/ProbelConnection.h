#pragma once
// The protocol half of every SW-P-08 link: turns a controller's requests into
// CMD "route" messages, answers them from the route status cache and the
// label cache, and reports every change the cache announces as CONNECTED
// messages. The link (TCP or serial) derives from it and supplies the write
// (transmit) and its own start and disconnect, calling startTxThread /
// endTxThread from them. A link's destructor calls endTxThread() first: the
// transmit thread writes through the link.
//
// The connection's options come from the "details" object of its JSON (or
// from the listener entry that accepted it). Its devices are external Probel
// routers (ProbelRouter): each is offered every received frame.
//
// Connect collation (collateBatchedConnects): connects are gathered into one
// take of user 258. With a window of 0 the take goes at the end of each
// received chunk; a link with a timer (collatesByTimer) sends it when the
// window after the first connect has run out instead. A split size of n >= 1
// sends the take at the n-th connect and cancels the window.
//
// A take the route controller refuses, or that can get no answer (no bus,
// no route controller, no answer in time), is answered as a router answers
// one it did not make: a CROSSPOINT CONNECTED of the source the destination
// still holds (when one is known), for every crosspoint of the take.
//
// Threads: receive and probel_process_msg run on the link's receive thread
// (salvo groups and the collated list are touched only there);
// statusChanged runs on the bus client's queue thread, and for a take not
// made on the thread that learnt so. All only read the caches and queue
// frames; the transmit thread is guarded by its own lock.
//
// Every request is checked against its frame: a message too short for the
// bytes its command reads is refused with the command's warning line, and
// nothing is read past it.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "protobridge/probel/ProbelTxLink.h"
#include "protobridge/probel/ProbelTxThread.h"
#include "protobridge/probel/SWP08StreamParser.h"

// Something that follows every message a Probel connection receives (the
// model of an external Probel router): offered each frame before it is
// dispatched.
class ProbelMessageObserver {
 public:
  virtual ~ProbelMessageObserver() = default;
  // `frame` is the whole de-stuffed frame (DLE STX message BTC CHK DLE ETX).
  virtual void probelMessage(uint8_t command, const std::vector<uint8_t>& frame) = 0;
};

class ProbelConnection : public ThirdPartyConnectionPoint, public ProbelTxLink {
 public:
  static constexpr int kProbelUserID = 258;
  static constexpr int kSalvoGroups = 128;
  // One group holds at most as many entries as the router has destinations.
  static constexpr size_t kMaxSalvoGroupSize = 16384;
  static constexpr int kDumpBatch = 64;

  ProbelConnection(std::string type, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Ends the transmit thread and stops listening to the cache.
  ~ProbelConnection() override;

  // ---- options (set before start) ----
  // 0 follows the last request's form, 1 standard, 2 extended; anything else 0.
  void setProtocolVariant(int variant) { protocolVariant_ = (variant >= 0 && variant <= 2) ? variant : 0; }
  int protocolVariant() const { return protocolVariant_.load(); }
  // Logged, as the level's place in every message changes with it.
  void setUseMatrixInsteadOfLevel(bool on);
  bool useMatrixInsteadOfLevel() const { return useMatrixInsteadOfLevel_.load(); }
  void setDoNotWaitForAckResponse(bool on) { doNotWaitForAckResponse_ = on; }
  bool doNotWaitForAckResponse() const override { return doNotWaitForAckResponse_.load(); }
  void setCollateBatchedConnects(bool on) { collateBatchedConnects_ = on; }
  bool collateBatchedConnects() const { return collateBatchedConnects_.load(); }
  void setBatchCollationWindowTime_ms(int64_t ms) { batchCollationWindowTime_ms_ = ms; }
  int64_t batchCollationWindowTime_ms() const { return batchCollationWindowTime_ms_.load(); }
  void setBatchCollationSplitAtSize(int32_t size) { batchCollationSplitAtSize_ = size; }
  int32_t batchCollationSplitAtSize() const { return batchCollationSplitAtSize_.load(); }
  void setUnusedField(uint8_t value) { unusedField_ = value; }
  uint8_t unusedField() const { return unusedField_.load(); }
  // Names and labels come from this cache (the daemon's one by default).
  void setLabelCache(ThirdPartyDBCache* cache) { labelCache_ = cache; }
  // The time the transmit thread gives the peer to acknowledge (tests shorten it).
  void setAckWait(std::chrono::milliseconds wait) { ackWait_ = wait; }
  // Not owned; null for none.
  void setMessageObserver(ProbelMessageObserver* observer) { observer_ = observer; }

  // Takes the seven options of a listener entry, or of another connection.
  void copyOptions(const ProbelConnection& other);

  // ---- ConnectionPoint ----
  // The base point, then the options of "details" (each optional, logged).
  int loadFromJSON(const cJSON* json) override;
  // The base point and "details" with the seven options.
  cJSON* toJSON() const override;
  // The base's update, then the other Probel connection's options.
  void update(ConnectionPoint& other) override;
  // A ProbelRouter of the details.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;
  // The base's; a device that follows received frames is offered each one.
  void addDevice(std::unique_ptr<ConnectedDevice> device, bool notify) override;

  // ---- ThirdPartyConnectionPoint ----
  // The base's start, then a fresh transmit thread.
  int start() override;
  // The base's disconnect (which stops listening), then the transmit thread ends.
  void disconnect() override;
  int getMaxLevels() override { return lastRequestExtended_.load() ? 255 : 16; }
  int getMaxDestinations() override { return 1024; }
  int getUserID() override { return kProbelUserID; }
  // Logs the bytes, feeds them to the parser and, with a zero window, sends
  // the connects collated from this chunk.
  void receive(const uint8_t* bytes, size_t length) override;
  void statusChanged(const std::vector<RouteOperation>& operations) override;

  // Dispatches one de-stuffed frame (byte n of the message at index n + 2).
  void probel_process_msg(const std::vector<uint8_t>& frame);
  // Frames and queues one message; false when it was not queued (no
  // transmit thread, or the queue is full).
  bool queueMessage(const std::vector<uint8_t>& message);
  // Queues a CROSSPOINT CONNECT of matrix 0 (the extended form for a level
  // above 15 or a number from 1024), as a controller of an external router.
  bool queueCrosspointConnect(uint32_t level, uint32_t destination, uint32_t source);
  // Whether a message about (destination, source, levels) goes in the
  // extended form.
  bool useExtendedForm(uint32_t destination, uint32_t source, const LevelMask& levels) const;
  bool lastRequestExtended() const { return lastRequestExtended_.load(); }

  struct SalvoEntry {
    int32_t destination;
    uint32_t level;
    int32_t source;
  };
  // The entries of group `group` (0..127); read on the receive thread.
  const std::vector<SalvoEntry>& salvoGroup(int group) const { return salvoGroups_.at(group); }

 protected:
  // Replaces any running transmit thread with a started one.
  void startTxThread();
  // Ends, joins and deletes the transmit thread, if any.
  void endTxThread();
  // A connect under collateBatchedConnects (see above).
  void addToCollatedConnectList(const RouteOperation& operation);
  // True when the link can time events (scheduleEvent) and so honours a
  // non-zero window; without, every chunk's connects go at the chunk's end.
  virtual bool collatesByTimer() const { return false; }
  // CMD "route" {"take": [the list], "userID": 258}; the list is emptied.
  void sendCollatedConnectList();
  std::vector<RouteOperation>& collatedConnectList() { return collated_; }

 private:
  void onParserEvent(SWP08StreamParser::EventType type, const std::vector<uint8_t>& bytes);
  void offerToFollowers(uint8_t command, const std::vector<uint8_t>& frame);
  void sendAcknowledgement(uint8_t byte);
  // What a take of `operations` is told when it is not made (see above).
  RouteAnswers::Callback tellWhatIsRouted(std::vector<RouteOperation> operations);

  // ---- routing commands ----
  void crosspointInterrogate(const std::vector<uint8_t>& msg, bool extended);
  void crosspointConnect(const std::vector<uint8_t>& msg, bool extended);
  void protectInterrogate(const std::vector<uint8_t>& msg, bool extended);
  void protectConnect(const std::vector<uint8_t>& msg, bool extended, bool connect);
  void protectTallyDump(const std::vector<uint8_t>& msg, bool extended);
  void crosspointTallyDump(const std::vector<uint8_t>& msg, bool extended);
  void connectOnGo(const std::vector<uint8_t>& msg, bool extended);
  void goGroupSalvo(const std::vector<uint8_t>& msg);
  void salvoGroupTally(const std::vector<uint8_t>& msg);
  void send_tally_dump_batch(unsigned int first, unsigned int count, unsigned int level, bool extended);

  // ---- name queries (ProbelNameQueries.cpp) ----
  // True when the command is a name query (handled, valid or not).
  bool processNameQuery(uint8_t command, const std::vector<uint8_t>& msg);
  void sendNames(uint8_t command, uint32_t level, bool eightChars, int first, int count, bool sources);
  void sendAllNames(uint8_t command, uint32_t level, bool eightChars, int total, bool sources);
  void create_umd_names_packet(uint8_t command, uint32_t level, unsigned code, int first, int count);
  void sendAllLabels(uint8_t command, uint32_t level, unsigned code, int total);

  // ---- message fields ----
  // ML(level): matrix 0 and the level, or the level in the matrix field.
  uint8_t ml(uint32_t level) const;
  // The matrix and level bytes of an extended message; `connected` puts
  // unusedField in the level byte of the useMatrixInsteadOfLevel form.
  void appendMatrixLevel(std::vector<uint8_t>& out, uint32_t level, bool connected) const;
  // Destination count of the status cache's description (0 without one).
  int destinationCount() const;
  int sourceCount() const;
  ThirdPartyDBCache& labels() const;

  std::atomic<int> protocolVariant_{0};
  std::atomic<bool> useMatrixInsteadOfLevel_{false};
  std::atomic<bool> doNotWaitForAckResponse_{false};
  std::atomic<bool> collateBatchedConnects_{false};
  std::atomic<int64_t> batchCollationWindowTime_ms_{0};
  std::atomic<int32_t> batchCollationSplitAtSize_{0};
  std::atomic<uint8_t> unusedField_{0};
  std::atomic<bool> lastRequestExtended_{false};
  std::chrono::milliseconds ackWait_ = ProbelTxThread::kDefaultAckWait;
  ThirdPartyDBCache* labelCache_ = nullptr;
  ProbelMessageObserver* observer_ = nullptr;
  // The devices that follow received frames; a removed one expires.
  std::mutex followersMutex_;
  std::vector<std::weak_ptr<ConnectedDevice>> followers_;

  std::array<std::vector<SalvoEntry>, kSalvoGroups> salvoGroups_;
  std::vector<RouteOperation> collated_;
  SWP08StreamParser parser_;

  std::mutex txMutex_;  // guards tx_ against start/disconnect
  std::unique_ptr<ProbelTxThread> tx_;
};
