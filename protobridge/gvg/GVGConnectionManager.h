#pragma once
// The GVG Native protocol manager ("GVG"): its points are links of type
// "GVG Native" — out to GVG routers over TCP, or on serial ports — and its
// listener (port 12345 unless the container file names others) accepts
// controllers, each starting with the echo default of its listener entry.
// External GVG routers described for a point become GVGNativeRouter
// devices of it.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protobridge/gvg/GVGConnectionPointTCPServer.h"
#include "protobridge/gvg/GVGNativeSerial.h"

class GVGConnectionManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kName = "GVG";
  static constexpr const char* kDescription = "GVG Native";

  GVGConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                       std::vector<DeviceConnectionDetails> routers);
  // The listener adds to the point map: it stops before the map goes.
  ~GVGConnectionManager() override;

  // "tcp" with "server" true makes an outgoing link, "serial" a serial
  // link; anything else nothing.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // One listener entry on 12345, echo default off.
  void createDefaultTCPServers() override;
  // A GVGConnectionPointTCPServer; an empty type becomes "GVG".
  std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json) override;
  // Makes an accepted link "GVGRemoteClient<n>" of the socket with the echo
  // default of its listener entry, and adds it (a refused one is closed). 1.
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;

  void setSerialRegistrar(GVGNativeSerial::SerialRegistrar registrar) { registrar_ = std::move(registrar); }
  // ---- settings given to every link (tests shorten them) ----
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }
  void setAckWait(std::chrono::milliseconds wait) { ackWait_ = wait; }
  void setPendingTimeout(std::chrono::milliseconds timeout) { pendingTimeout_ = timeout; }
  void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

 private:
  void applySettings(GVGNativeConnection& connection) const;

  GVGNativeSerial::SerialRegistrar registrar_;
  std::chrono::milliseconds reconnectPeriod_ = ThirdPartyEthernetRxThread::kDefaultReconnectPeriod;
  std::chrono::milliseconds ackWait_ = GVGNativeSerialTxThread::kDefaultAckWait;
  std::chrono::milliseconds pendingTimeout_;
  std::chrono::milliseconds pollInterval_;
};
