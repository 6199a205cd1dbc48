#pragma once
// A QZ point on a TCP link to a gateway peer: the base of heritaged's links
// to gateways and of the passthrough server's clients. It frames what it
// sends, and keeps the identity of the unit at the other end (its "details"),
// which a gateway gives in its ONLINE_RSP.
#include <mutex>
#include <vector>

#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/ips/IPSFrame.h"
#include "heritaged/link/QZConnectionPoint.h"

class IPSConnectionPoint : public QZConnectionPoint {
 public:
  // A gateway's own identity (family and device type).
  static constexpr int kGatewayFamily = 9807;
  static constexpr int kGatewayType = 1004;

  IPSConnectionPoint(ITolkInternalClient* busClient, ConnectedIPSManager* manager);

  // -1 (logged) when not connected or the payload does not fit a frame;
  // otherwise sendBytes of the frame.
  int sendFramed(const std::vector<uint8_t>& bytes, ipsframe::Kind kind);
  // Logged as transmitted, encoded, framed.
  int sendPacketFramed(const HBus2Packet& packet, ipsframe::Kind kind);
  // Starts the device scan and asks the units at once.
  void scanDevices();
  // A gateway's ONLINE_RSP to us updates the stored identity (announced and
  // scanned when it changed); every GDP packet then goes to the relay.
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;
  virtual void setDeviceInfo(const GDPDeviceInfo& info);
  GDPDeviceInfo getDeviceInfo() const;
  // The peer itself among the devices is never sent offline by the scan.
  void addDevice(std::unique_ptr<ConnectedDevice> device, bool notify) override;
  // The point's JSON with the identity's keys in "details".
  cJSON* toJSON() const override;
  // Announces the point; a gateway link also scans when `scan` is set.
  virtual void notifyChanged(bool scan);
  using QZConnectionPoint::notifyChanged;

 protected:
  // The unit with the stored serial is the peer itself: never offline by
  // the scan's count.
  void exemptPeer(const std::string& serial);

  mutable std::mutex infoMutex_;
  GDPDeviceInfo deviceInfo_;
};
