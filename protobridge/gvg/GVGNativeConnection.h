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
// "00" or "01" and its code.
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
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protoframework/ThirdPartyDBCache.h"
#include "protobridge/gvg/GVGNativePacket.h"
#include "protobridge/gvg/GVGNativeStreamDecoder.h"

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

  GVGNativeConnection(std::string type, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  ~GVGNativeConnection() override;

  // ---- ThirdPartyConnectionPoint ----
  int getMaxLevels() override { return kMaxLevels; }
  int getMaxDestinations() override { return kMaxDestinations; }
  int getUserID() override { return kUserID; }
  // The model of a driven GVG router belongs to the links that drive one.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }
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
  bool sendPacket(const GVGNativePacket& packet);
  // One write of one whole packet.
  virtual bool transmitText(const std::string& wire) = 0;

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

 protected:
  // GVGNativeStreamDecoder::Events: a TCP link answers nothing; a serial
  // link queues the ACK or NAK, and follows the acknowledgements.
  void sendAck() override {}
  void sendNak() override {}
  void ackReceived() override {}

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
};
