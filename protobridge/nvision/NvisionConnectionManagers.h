#pragma once
// The NVISION protocol managers.
//
// NvisionEthernetConnectionManager ("NvisionEthernet", points of type
// "Nvision NP0016"): links out to other NVISION routers over TCP or UDP,
// TCP listeners whose accepted controllers take the entry's offset, and UDP
// server ports that hear controllers (and carry other routers' answers to
// the UDP links). With fewer than two server entries configured, the two
// defaults (TCP and UDP on 5194) stand instead.
//
// NvisionSerialConnectionManager ("NvisionSerial", "Nvision NP0010"):
// serial links, no servers.
//
// Both pass every bus message to their links (a take or protect waits for
// the route controller's answer), after the base handling.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protoframework/ThirdPartyUDPServerThread.h"
#include "protobridge/nvision/NvisionConnectionPointTCPServer.h"
#include "protobridge/nvision/NvisionEthernetConnection.h"
#include "protobridge/nvision/NvisionSerial.h"

class NvisionEthernetConnectionManager : public ThirdPartyConnectionManager, public NvisionTakeReplyFollower {
 public:
  static constexpr const char* kName = "NvisionEthernet";
  static constexpr const char* kType = "Nvision NP0016";

  NvisionEthernetConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                                   std::vector<DeviceConnectionDetails> routers);
  // The listeners and UDP servers add to the point map: they stop first.
  ~NvisionEthernetConnectionManager() override;

  // "tcp" with "server" true: a link out; "udp" with "server" true: a
  // sending UDP link; anything else nothing.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // Fewer than two entries count as none.
  bool hasNoTCPServers() const override;
  // The TCP and UDP entries on 5194, in place of what was there.
  void createDefaultTCPServers() override;
  // An NvisionConnectionPointTCPServer; an empty type becomes the manager's.
  std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json) override;
  // A listener per enabled "tcp" entry, a UDP server per enabled "udp"
  // entry; nothing when any runs already.
  void createServers() override;
  void stopServers() override;
  // An accepted controller "NVISIONRemoteClient<n>" with the entry's offset.
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;
  // Another router's take reply, heard on any NP0016 link: offered to the
  // router devices of every enabled, connected NP0016 point.
  void nvisionTakeReply(const std::string& payload) override { forwardTakeReply(payload); }
  void forwardTakeReply(const std::string& payload);

  std::vector<ThirdPartyUDPServerThread*> udpServers() const;

  // ---- settings (tests shorten or move them) ----
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }
  // The local port of sending UDP links (0: the far end's port).
  void setUDPLocalPort(int port) { udpLocalPort_ = port; }

 private:
  uint8_t serverOffset(const ConnectionPointTCPServer& server) const;
  template <class Visit>
  void forEachNvisionPoint(Visit visit);

  std::vector<std::unique_ptr<ThirdPartyUDPServerThread>> udpServers_;  // under listenersMutex_
  std::chrono::milliseconds reconnectPeriod_ = ThirdPartyEthernetRxThread::kDefaultReconnectPeriod;
  int udpLocalPort_ = 0;
};

class NvisionSerialConnectionManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kName = "NvisionSerial";
  static constexpr const char* kType = "Nvision NP0010";

  NvisionSerialConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                                 std::vector<DeviceConnectionDetails> routers);

  // A "serial" first phy makes an NvisionSerial named after its port.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  void createDefaultTCPServers() override {}
  bool hasNoTCPServers() const override { return false; }
  void createServers() override {}
  bool handleMessage(TolkInternalMessage& message, MessageList& responses) override;

  // Given to every serial link (records its port with the frame).
  void setSerialRegistrar(NvisionSerial::SerialRegistrar registrar) { registrar_ = std::move(registrar); }

 private:
  NvisionSerial::SerialRegistrar registrar_;
};
