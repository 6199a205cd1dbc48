/*
 * Frames outgoing messages and tracks which unit sits at the far end of the link. Packets pass
 * from sendPacketFramed through sendFramed to the subclass's sendBytes. In the other direction
 * handleQZPacket picks the gateway's identity out of its ONLINE_RSP, stores it under infoMutex_
 * and announces it before the packet goes on to the base class.
 */
#include "heritaged/ips/IPSConnectionPoint.h"

#include <cstdio>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/link/OnlineDeviceScanThread.h"
#include "platform/Log.h"

IPSConnectionPoint::IPSConnectionPoint(ITolkInternalClient* busClient, ConnectedIPSManager* manager)
    : QZConnectionPoint(busClient, manager) {}

int IPSConnectionPoint::sendFramed(const std::vector<uint8_t>& bytes, ipsframe::Kind kind) {
  if (!isConnected()) {
    zorvix::zlog(LOG_ERR, "sendPacket error: %s is not connected.\n", getUniqueID().c_str());
    return -1;
  }
  std::vector<uint8_t> frame;
  // 70,000 bytes, for example, would be announced as 4,464.
  if (!ipsframe::build(kind, bytes, frame)) {
    // Its length field would carry only the low 16 bits and the peer would
    // lose the frame boundaries.
    zorvix::zlog(LOG_ERR, "%s: a payload of %zu bytes does not fit a gateway frame; not sent.\n",
                 getUniqueID().c_str(), bytes.size());
    return -1;
  }
  return sendBytes(frame);
}

int IPSConnectionPoint::sendPacketFramed(const HBus2Packet& packet, ipsframe::Kind kind) {
  logPacket(packet, true);
  return sendFramed(packet.encode(), kind);
}

void IPSConnectionPoint::scanDevices() {
  if (isScanning()) return;
  std::printf("starting device scan for cp:%s(%s)\n", getName().c_str(), getUniqueID().c_str());
  sendPacketFramed(OnlineDeviceScanThread::onlineRequest(), ipsframe::kKeep);
  zorvix::zlog(LOG_DEBUG, "IPS Scan Devices: %s\n", getName().c_str());
  startDeviceScan();
}

void IPSConnectionPoint::handleQZPacket(const char* tag, const GDPPacket& packet) {
  if (packet.function() == gdpdatasupport::ONLINE_RSP && OnlineDeviceScanThread::isForUs(packet)) {
    const GDPDeviceInfo info(packet);
    // The comparison with the stored identity also ends a cycle: notifyChanged(true) makes a
    // gateway link scan, the scan asks for another ONLINE_RSP, and that answer comes back here
    // unchanged.
    if (info.familyNumber == kGatewayFamily && info.deviceTypeNumber == kGatewayType &&
        !info.equals(getDeviceInfo())) {
      zorvix::zlog(LOG_INFO, "Updated GDPDeviceInfo for IPS %s\n", info.name.c_str());
      setDeviceInfo(info);
      notifyChanged(true);
    }
  }
  QZConnectionPoint::handleQZPacket(tag, packet);
}

void IPSConnectionPoint::setDeviceInfo(const GDPDeviceInfo& info) {
  {
    std::lock_guard<std::mutex> lock(infoMutex_);
    deviceInfo_ = info;
  }
  exemptPeer(info.serial);
}

GDPDeviceInfo IPSConnectionPoint::getDeviceInfo() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return deviceInfo_;
}

void IPSConnectionPoint::exemptPeer(const std::string& serial) {
  if (serial.empty()) return;
  // Covers a device already listed when the identity arrives; addDevice covers the opposite order.
  // Both are needed, as either can come first.
  if (std::shared_ptr<ConnectedDevice> device = findDevice(serial)) device->setAutoOffline(false);
}

void IPSConnectionPoint::addDevice(std::unique_ptr<ConnectedDevice> device, bool notify) {
  if (device && device->getUniqueID() == getDeviceInfo().serial) device->setAutoOffline(false);
  QZConnectionPoint::addDevice(std::move(device), notify);
}

cJSON* IPSConnectionPoint::toJSON() const {
  cJSON* json = QZConnectionPoint::toJSON();
  cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  // cJSON_AddObjectToObject appends without replacing, so a "details" of another type is removed
  // first; lookups would otherwise still find the old one.
  if (!cJSON_IsObject(details)) {
    cJSON_DeleteItemFromObjectCaseSensitive(json, "details");
    details = cJSON_AddObjectToObject(json, "details");
  }
  getDeviceInfo().toJSON(details);
  return json;
}

// The flag is dropped here; IPSClientConnection's override acts on it.
void IPSConnectionPoint::notifyChanged(bool) { QZConnectionPoint::notifyChanged(); }
