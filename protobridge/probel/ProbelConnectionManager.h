#pragma once
// The Probel SW-P-08 protocol manager ("Probel"): its points are links of
// type "Probel SW-P-08" — out to Probel devices over TCP, or on serial ports
// — and its listener (port 8910 unless the container file names others)
// accepts controllers, each becoming an accepted link that starts with the
// options of the listener entry. External Probel routers described for a
// point become ProbelRouter devices of it.
#include <memory>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protobridge/probel/ProbelConnectionPointTCPServer.h"
#include "protobridge/probel/ProbelSerialConnection.h"

class ProbelConnectionManager : public ThirdPartyConnectionManager {
 public:
  static constexpr const char* kName = "Probel";
  static constexpr const char* kDescription = "Probel SW-P-08";

  ProbelConnectionManager(ITolkInternalClient* busClient, TolkaStatusCache* cache,
                          std::vector<DeviceConnectionDetails> routers);
  // The listener adds to the point map: it stops before the map goes.
  ~ProbelConnectionManager() override;

  // A link from a configured point's JSON: "tcp" with "server" true makes
  // an outgoing link, "serial" a serial link; anything else nothing.
  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  // One listener entry on 8910, options off.
  void createDefaultTCPServers() override;
  // A ProbelConnectionPointTCPServer; an empty type becomes "Probel".
  std::unique_ptr<ConnectionPointTCPServer> createTCPServer(const cJSON* json) override;
  // Makes an accepted link "ProbelSWP08Client<n>" of the socket, with the
  // options of the listener entry, and adds it (a refused one is closed). 1.
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;

  // Given to every serial link (records its port with the frame).
  void setSerialRegistrar(ProbelSerialConnection::SerialRegistrar registrar) { registrar_ = std::move(registrar); }
  // The time each link gives a peer to acknowledge a frame (tests shorten it).
  void setAckWait(std::chrono::milliseconds wait) { ackWait_ = wait; }
  // Between attempts of outgoing links to connect (tests shorten it).
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }

  // The stored listener entry for `server`'s port and type, with its
  // options; the defaults when there is none.
  ProbelConnectionPointTCPServer serverOptions(const ConnectionPointTCPServer& server) const;

 private:
  ProbelSerialConnection::SerialRegistrar registrar_;
  std::chrono::milliseconds ackWait_ = ProbelTxThread::kDefaultAckWait;
  std::chrono::milliseconds reconnectPeriod_ = ThirdPartyEthernetRxThread::kDefaultReconnectPeriod;
};
