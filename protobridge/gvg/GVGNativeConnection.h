#pragma once
// The protocol half of every GVG Native link: decodes a controller's
// packets, turns takes, salvos and protects into CMD "route" messages and
// answers status, name and time queries from the route status cache and the
// label cache. Destinations, sources, levels and salvos are mostly named by
// their labels; an unknown label refuses its command.
//
// Status is never pushed: every destination whose route or protect the
// cache announces as changed is marked, and a status query without a
// destination reports (and clears) the marks.
//
// Every processed command gets a result: 0 answered, 1 done, 2 refused.
// With the layer 4 echo on, a done or refused command is followed by ER with
// "00" or "01" and its code. A command the bus does not take is refused; a
// take the route controller refuses later, or whose answer cannot come (see
// RouteAnswers), marks its destinations, so the controller's next poll
// reports what they hold.
//
// Answers are built within 116 characters: a label too long to fit one
// group or name entry behind its header is cut. A TJ whose count promises
// more entries than its text holds is refused and takes nothing.
//
// The link derives from it and supplies transmitText (and, on serial links,
// the ACK and NAK). Threads: receive and processPackets run on the receive
// thread, statusChanged on the bus client's queue thread; the marks are
// guarded by their own lock.
#include <atomic>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "protobridge/gvg/GVGNativePacket.h"
#include "protobridge/gvg/GVGNativeStreamDecoder.h"

class GVGNativeRouter;
class GVGNativeXPointPollThread;

// A device that follows the status answers (JQ) of an external GVG router.
class GVGNativeStatusFollower {
 public:
  virtual ~GVGNativeStatusFollower() = default;
  virtual void gvgNativeStatus(const std::string& text) = 0;
};

class GVGNativeConnection : public ThirdPartyConnectionPoint, protected GVGNativeStreamDecoder::Events {
 public:
  static constexpr int kUserID = 257;
  static constexpr int kMaxDestinations = 16384;
  static constexpr int kMaxSources = 16384;
  static constexpr int kMaxLevels = 32;
  static constexpr size_t kAnswerBuffer = 116;

  static constexpr const char* kType = "GVG Native";

  GVGNativeConnection(std::string type, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  ~GVGNativeConnection() override;

  // ---- ConnectionPoint ----
  // The base point, then the optional "details": {"layer4EchoDefaultIsOn"}
  // (bool or number), which sets the echo default and the echo.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // The base's update; from a GVG point also its echo default and echo.
  void update(ConnectionPoint& other) override;
  // The base; a disconnected link also ends its poll thread.
  void setConnected(bool connected) override;

  // ---- ThirdPartyConnectionPoint ----
  int getMaxLevels() override { return kMaxLevels; }
  int getMaxDestinations() override { return kMaxDestinations; }
  int getUserID() override { return kUserID; }
  // A GVGNativeRouter; one that polls for status starts the poll thread.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;
  // Logs the bytes, decodes them and processes the chunk's packets.
  void receive(const uint8_t* bytes, size_t length) override;
  void logTx(const std::string& text) override;
  void logRx(const std::string& text) override;
  // Marks every destination the operations route or protect.
  void statusChanged(const std::vector<RouteOperation>& operations) override;

  // ---- GVG Native ----
  // The packets of one received chunk, in order.
  void processPackets(const std::vector<GVGNativePacket>& packets);
  // The status answer of `destination` for a QC, QD, Qd, QJ or Qj; the
  // command's result.
  int sendDestinationStatus(uint32_t destination, int type);
  // Sends the packet's wire form.
  virtual bool sendPacket(const GVGNativePacket& packet);
  // One write of one whole packet.
  virtual bool transmitText(const std::string& wire) = 0;
  // True on links where the peer acknowledges every packet (serial).
  virtual bool isAcknowledged() const { return false; }

  // ---- driven routers ----
  // On: starts the poll thread when there is none and makes it active; off:
  // makes it inactive.
  void setPolling(bool on);
  bool isPolling() const;
  // The poll thread's tick: every driven router confirms and expires.
  void pollTick();
  // The driven router of that id; null when there is none.
  std::shared_ptr<GVGNativeRouter> router(const std::string& uniqueID) const;

  // ---- settings ----
  // Names come from this cache (the daemon's one by default).
  void setLabelCache(ThirdPartyDBCache* cache) { labelCache_ = cache; }
  // The configured echo default; the echo takes it too.
  void setLayer4EchoDefaultIsOn(bool on);
  bool layer4EchoDefaultIsOn() const { return echoDefault_; }
  bool echoOn() const { return echoOn_; }
  // The inter-chunk time-out of the decoder and its clock (tests).
  void setDecoderTimeout(long periodMs, Timer::Clock clock = nullptr) {
    decoder_.setTimeout(periodMs, std::move(clock));
  }
  void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }
  // Given to every router this point makes.
  void setPendingTimeout(std::chrono::milliseconds timeout) { pendingTimeout_ = timeout; }

 protected:
  // GVGNativeStreamDecoder::Events: a TCP link answers nothing; a serial
  // link queues the ACK or NAK, and follows the acknowledgements.
  void sendAck() override {}
  void sendNak() override {}
  // Every driven router gets the acknowledgement.
  void ackReceived() override;

  void forEachRouter(const std::function<void(GVGNativeRouter&)>& visit) const;
  // Ends and joins the poll thread. A link calls it from its destructor,
  // while the transport the thread sends through is still there.
  void stopPolling();

 private:
  int handleBK(const std::string& text);
  int handleProtect(const std::string& text, const char* command);
  int handleStatusQuery(const GVGNativePacket& packet);
  int handleOneLevelStatus(const GVGNativePacket& packet);
  int handleNameList(const std::string& text);
  int handleTime();
  int handleTA(const std::string& text);
  int handleTD(const std::string& text);
  int handleTJ(const std::string& text);
  int handleTS(const std::string& text);
  int handleJQ(const std::string& text);
  int sendTIBatch(const std::vector<GVGNativePacket>& packets);
  // Sends the list's entries in NQ packets of at most 104 characters.
  void sendNameList(char letter, const std::vector<std::string>& labels, size_t limit, int form);

  void mark(int32_t destination);
  // Marks the destinations of `operations` when their take is not made.
  RouteAnswers::Callback markIfNotMade(const std::vector<RouteOperation>& operations);
  // Takes every mark below `count`, clearing them.
  std::vector<uint32_t> takeMarks(uint32_t count);
  uint32_t destinationCount() const;
  ThirdPartyDBCache& labels() const;

  ThirdPartyDBCache* labelCache_ = nullptr;
  std::atomic<bool> echoDefault_{false};
  std::atomic<bool> echoOn_{false};
  GVGNativeStreamDecoder decoder_;

  std::mutex marksMutex_;
  std::bitset<kMaxDestinations> marks_;

  std::chrono::milliseconds pollInterval_;
  std::chrono::milliseconds pendingTimeout_;
  mutable std::mutex pollMutex_;  // poll_
  std::unique_ptr<GVGNativeXPointPollThread> poll_;
};
