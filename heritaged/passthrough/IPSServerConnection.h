#pragma once
// One client of the passthrough server: a control program that reaches the
// QZ units through heritaged as through a gateway. It is a QZ point with its
// own parser (its PAS2 traffic enters as if from the bus) and sends bare
// frames. It counts as connected once welcomed.
//
// The server thread owns the socket and the ring; other threads only send
// (under the server's client lock). A failed send shuts the socket down, so
// the server sees the hang-up and removes the client.
#include <atomic>
#include <chrono>
#include <string>

#include "heritaged/ips/IPSConnectionPoint.h"
#include "heritaged/passthrough/ByteRing.h"

class IPSServerConnection : public IPSConnectionPoint {
 public:
  static constexpr size_t kRingCapacity = 1600;
  // The largest frame the server takes: a PAS2 or KEE2 of 400 bytes.
  static constexpr size_t kLargestFrame = 406;

  IPSServerConnection(int socket, const std::string& address, unsigned number, ITolkInternalClient* busClient,
                      ConnectedIPSManager* manager);
  ~IPSServerConnection() override;

  void setAuthorised(bool authorised);
  bool isConnected() const override { return authorised_.load(); }
  // The parser only.
  int start() override;
  // The point's stop; the socket closed, the flags, name and ring cleared.
  void stop() override;
  int sendPacket(const HBus2Packet& packet) override { return sendPacketFramed(packet, ipsframe::kRaw); }
  int sendRaw(const std::vector<uint8_t>& bytes) override { return sendFramed(bytes, ipsframe::kRaw); }
  int sendBytes(const std::vector<uint8_t>& bytes) override;
  int linkType() const override { return kPassthroughClient; }
  int relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) override;
  void relayQZPacket(const QZPacket& packet) override;
  // Stored; the point takes the unit's name; a change is announced.
  void setDeviceInfo(const GDPDeviceInfo& info) override;

  int socket() const { return socket_; }
  bool welcomed() const { return welcomed_; }
  void setWelcomed(bool welcomed) { welcomed_ = welcomed; }
  bool controlSoftware() const { return controlSoftware_; }
  void setControlSoftware(bool controlSoftware) { controlSoftware_ = controlSoftware; }
  unsigned number() const { return number_; }
  std::chrono::steady_clock::time_point connectTime() const { return connectTime_; }
  std::chrono::steady_clock::time_point heartbeat() const { return heartbeat_; }
  void beat() { heartbeat_ = std::chrono::steady_clock::now(); }
  const std::string& clientName() const { return clientName_; }
  void setClientName(const std::string& name);
  ByteRing& ring() { return ring_; }

 private:
  int socket_;
  std::atomic<bool> authorised_{false};
  bool welcomed_ = false;
  bool controlSoftware_ = false;
  unsigned number_;
  std::chrono::steady_clock::time_point connectTime_;
  std::chrono::steady_clock::time_point heartbeat_;
  std::string clientName_;
  ByteRing ring_{kRingCapacity, kLargestFrame};
};
