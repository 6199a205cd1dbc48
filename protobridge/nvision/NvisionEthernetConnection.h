#pragma once
// The protocol half of every NVISION NP0016 link (an accepted controller, an
// outgoing TCP link, a UDP port): cuts the received stream into frames,
// answers status and description requests from the route status cache,
// turns take, protect and lock requests into CMD "route" messages and sends
// their replies once the route controller has answered every command. The
// transport derives from it and supplies nvision_send.
//
// Numbers on the wire are bus numbers plus the connection's offset (0-255).
//
// A request whose payload is shorter than the words it announces is dropped
// with a warning and gets no reply. A take or protect request waits for the
// route controller's CMDRSP; a command that cannot be answered any more (not
// sent, the bus or the route controller gone, not acknowledged: see
// RouteAnswers), or that stays unanswered for the pending time-out (default
// 130 s, longer than the route controller's own 120 s wait for its
// devices), counts as 255 (not done), and the request is answered once all
// its commands are settled. At most 511 requests wait at a time; a further
// one is dropped.
//
// Threads: receive and the request handlers run on the link's receive
// thread, handleTolkResponse on the bus client's queue thread; the pending
// list is touched only under its lock, and replies go out from either
// thread, each as one nvision_send.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "protoframework/Timer.h"
#include "protobridge/nvision/NvisionPacket.h"
#include "protobridge/nvision/NvisionPoint.h"
#include "protobridge/nvision/NvisionStreamDecoder.h"

class TolkInternalMessage;

// A device (or manager) that follows the take replies another NVISION
// router sends to this bridge as its client.
class NvisionTakeReplyFollower {
 public:
  virtual ~NvisionTakeReplyFollower() = default;
  // `payload`: request id, result count, results, as received.
  virtual void nvisionTakeReply(const std::string& payload) = 0;
};

class NvisionEthernetConnection : public NvisionPoint {
 public:
  static constexpr const char* kType = "Nvision NP0016";
  static constexpr int kUserID = 259;
  static constexpr int kMaxLevels = 32;
  static constexpr int kMaxDestinations = 4096;
  static constexpr size_t kMaxPending = 511;
  static constexpr long kDefaultPendingTimeoutMs = 130000;

  NvisionEthernetConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Disconnects first when still connected.
  ~NvisionEthernetConnection() override;

  // ---- ConnectionPoint ----
  // The model of the NVISION router this link drives.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;

  // ---- ThirdPartyConnectionPoint ----
  // Disconnected; a point whose peer connected in is marked for the
  // manager's cleanup.
  void disconnect() override;
  int getMaxLevels() override { return kMaxLevels; }
  int getMaxDestinations() override { return kMaxDestinations; }
  int getUserID() override { return kUserID; }
  // Logs the bytes, decodes them and handles every completed frame.
  void receive(const uint8_t* bytes, size_t length) override;
  void logTx(const std::string& text) override;
  void logRx(const std::string& text) override;
  // NP0016 controllers learn of changes only by asking.
  void statusChanged(const std::vector<RouteOperation>& operations) override;

  // ---- NVISION ----
  // Encodes and sends; false when there was nothing to send or the send
  // failed.
  bool sendPacket(const NvisionPacket& packet);
  // One send of one whole frame; safe from any thread.
  virtual bool nvision_send(const std::string& bytes) = 0;
  // Every bus message: a CMDRSP that answers a waiting request's command.
  void handleTolkResponse(TolkInternalMessage& message);
  // As a client of another router: one take (numbers with the offset
  // already added); the request's 8-bit id.
  uint32_t sendTakeRequest(int userID, uint32_t output, uint32_t input, uint32_t level);
  // Answers every waiting request whose time-out has passed. Runs with every
  // received chunk and bus message; a link with a timer may call it too.
  void expirePendingRequests();
  // Offers another router's take reply to this link's router devices.
  void offerTakeReply(const std::string& payload);

  // Handles decoded frames in order (receive's second half).
  void dispatchPackets(const std::vector<NvisionPacket>& packets);

  size_t pendingCount() const;

  // ---- settings (before the link starts; tests shorten them) ----
  // The clock of the decoder's time-out and of the pending time-out.
  void setClock(Timer::Clock clock);
  void setDecoderTimeout(long periodMs);
  void setPendingTimeout(long periodMs) { pendingTimeoutMs_ = periodMs; }

 private:
  struct PendingRequest {
    enum Kind { kTake = 0, kProtect = 1 };
    std::vector<std::string> messageIds;  // commands still unanswered
    Kind kind = kTake;
    uint32_t requestId = 0;
    std::vector<uint32_t> results;
    long long deadlineMs = 0;
  };

  void handleTake(const NvisionPacket& packet);
  void handleProtect(const NvisionPacket& packet);
  void handleStatusQuery(const NvisionPacket& packet);
  void handleShortStatusQuery(const NvisionPacket& packet);
  void handleDescriptionQuery(const NvisionPacket& packet);
  void handleMachineControlTake(const NvisionPacket& packet);
  void handleUnsupported(const NvisionPacket& packet);
  void handleTakeReply(const NvisionPacket& packet);
  void sendStatus(uint32_t first, uint32_t count, uint32_t level, uint32_t mode, uint32_t requestId,
                  uint32_t replyWord);
  // False (logged) when the payload lacks the words the request reads.
  bool hasPayload(const NvisionPacket& packet, uint64_t words) const;

  // Records the request and sends its commands; false when the list is full
  // (nothing is sent then).
  bool sendWithPending(PendingRequest request, std::vector<TolkInternalMessage*> commands);
  // One command's answer (status -1: none came); true when the request has
  // all its answers.
  static bool settle(PendingRequest& request, const std::string& messageId, int status, bool protectItem);
  void sendReply(const PendingRequest& request);
  // The command `messageId` will get no answer: settled as not done, and
  // its request answered when that was its last.
  void settleUnanswered(const std::string& messageId);

  std::atomic<uint32_t> messageId_{0};
  std::atomic<long> pendingTimeoutMs_{kDefaultPendingTimeoutMs};

  NvisionStreamDecoder decoder_;  // receive thread only

  mutable std::recursive_mutex pendingMutex_;
  std::list<PendingRequest> pending_;
};
