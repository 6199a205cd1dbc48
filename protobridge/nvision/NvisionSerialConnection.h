#pragma once
// The protocol half of an NVISION NP0010 link on a serial port: answers
// source and protect queries from the route status cache, turns takes,
// protects, locks and unprotects into CMD "route" messages and answers them
// once the route controller has: a take with its new source status (or,
// refused for a protect, the protect status), a protect when the route
// controller announces it. As a client of another NVISION router it sends
// take requests and hands the router's source-status answers to its
// devices. The transport derives from it and supplies nvision_send.
//
// Numbers on the wire are bus numbers plus the connection's offset (0-255).
//
// A take that was not made (refused without a protect, not sent, or its
// answer lost: see RouteAnswers) is answered with the source status of its
// destination, which still names the source it had: that is how this
// protocol says a take did not happen. At most 256 requests wait for the
// route controller; one that stays unanswered for the pending time-out
// (default 130 s, longer than the route controller's own 120 s wait for its
// devices) is answered with what it has: a protect with the protect status,
// a take with the source status.
//
// Threads: receive and the request handlers run on the link's receive
// thread, handleTolkResponse on the bus client's queue thread; the pending
// list is touched only under its lock, and replies go out from either
// thread, each as one nvision_send.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "protobridge/nvision/NvisionPoint.h"
#include "protobridge/nvision/NvisionSerialPacket.h"
#include "protoframework/Timer.h"
#include "protobridge/nvision/NvisionSerialStreamDecoder.h"

class TolkInternalMessage;

// A device that follows the source status another NVISION router sends back
// to this bridge over a serial link.
class NvisionSourceStatusFollower {
 public:
  virtual ~NvisionSourceStatusFollower() = default;
  // Five bytes: level, destination (2 bytes), source (2 bytes), each
  // most significant byte first and without the link's offset.
  virtual void nvisionSourceStatus(const std::string& status) = 0;
};

class NvisionSerialConnection : public NvisionPoint {
 public:
  static constexpr const char* kType = "Nvision NP0010";
  static constexpr int kUserID = 259;
  static constexpr int kMaxLevels = 32;
  static constexpr int kMaxDestinations = 4096;
  static constexpr size_t kMaxPending = 256;
  static constexpr long kDefaultPendingTimeoutMs = 130000;

  NvisionSerialConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  ~NvisionSerialConnection() override;

  // ---- ConnectionPoint ----
  // The model of the NVISION router this link drives.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;

  // ---- ThirdPartyConnectionPoint ----
  int getMaxLevels() override { return kMaxLevels; }
  int getMaxDestinations() override { return kMaxDestinations; }
  int getUserID() override { return kUserID; }
  // Logs the bytes, decodes them and handles every completed frame.
  void receive(const uint8_t* bytes, size_t length) override;
  void logTx(const std::string& text) override;
  void logRx(const std::string& text) override;
  // NP0010 controllers learn of changes only by asking.
  void statusChanged(const std::vector<RouteOperation>& operations) override;

  // ---- NVISION ----
  // Encodes and sends; false when there was nothing to send or the send
  // failed.
  bool sendPacket(const NvisionSerialPacket& packet);
  // Writes one whole frame; false when it could not. Safe from any thread.
  virtual bool nvision_send(const std::string& bytes) = 0;
  // Every bus message: a CMDRSP that answers a waiting request's command, a
  // "route" announcement that a waiting protect took effect.
  void handleTolkResponse(TolkInternalMessage& message);
  // As a client of another router: one take (numbers with the offset
  // already added).
  bool sendTakeRequest(uint32_t output, uint32_t input, uint32_t level);
  // Answers every waiting request whose time-out has passed. Runs with every
  // received chunk and bus message.
  void expirePendingRequests();

  void dispatchPackets(const std::vector<NvisionSerialPacket>& packets);

  size_t pendingCount() const;

  // ---- settings (before the link starts; tests shorten them) ----
  // The clock of the decoder's time-out and of the pending time-out.
  void setClock(Timer::Clock clock);
  void setDecoderTimeout(long periodMs);
  void setPendingTimeout(long periodMs) { pendingTimeoutMs_ = periodMs; }

 private:
  struct PendingRequest {
    enum Kind { kTake = 0, kProtect = 1 };
    std::string messageId;
    Kind kind = kTake;
    uint32_t destination = 0;
    uint32_t level = 0;
    std::vector<uint32_t> results;
    long long deadlineMs = 0;
  };

  void handleTake(const NvisionSerialPacket& packet);
  void handleProtect(const NvisionSerialPacket& packet);
  void handleSourceStatus(const NvisionSerialPacket& packet);
  void sendSourceStatus(uint32_t destination, uint32_t level);
  void sendProtectStatus(uint32_t destination, uint32_t level);
  // False when the list is full (nothing is sent then).
  bool sendWithPending(PendingRequest request, TolkInternalMessage& command);
  void sendResult(const PendingRequest& request);
  // The command `messageId` will get no answer: its request is answered
  // with what it has.
  void settleUnanswered(const std::string& messageId);
  bool handleAnswer(TolkInternalMessage& message);
  void handleAnnouncement(TolkInternalMessage& message);

  std::atomic<long> pendingTimeoutMs_{kDefaultPendingTimeoutMs};

  NvisionSerialStreamDecoder decoder_;  // receive thread only

  mutable std::recursive_mutex pendingMutex_;
  std::list<PendingRequest> pending_;
};
