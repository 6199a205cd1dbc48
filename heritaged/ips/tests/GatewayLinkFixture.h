/*
 * Runs a ConnectedIPSManager over a scratch root and a recording bus, with a link factory that
 * makes TestLink objects for gateway simulators. The factory reads the port, handshake timeout and
 * scan period of GatewayLinks at the moment a link is made, so a setter affects only links added
 * after it. add() takes the manager's own path from JSON to a running link and returns a pointer
 * the manager owns. TestLink replaces device creation and the configuration reload, which a test
 * can then watch from its own thread.
 */
#pragma once
// A manager with gateway links on fake gateways, with the waits shortened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "heritaged/ips/IPSClientConnection.h"
#include "sim/qz/QZGatewaySimulator.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace heritagedtest {

using namespace std::chrono_literals;
using FakeGateway = zorvix::sim::QZGatewaySimulator;
using zorvix::testkit::waitUntil;

constexpr auto kTick = 20ms;

// A unit found by the scan (the QZ device classes stand elsewhere).
class UnitDevice : public ConnectedDevice {
 public:
  explicit UnitDevice(const DeviceConnectionDetails& details) : ConnectedDevice(details) {}
  int describeSwitch(DeviceParam&) override { return 0; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
};

class TestLink : public IPSClientConnection {
 public:
  using IPSClientConnection::IPSClientConnection;
  // An ID that fails isSafeDeviceID() gets null, so no UnitDevice is built on it.
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override {
    if (!isSafeDeviceID(details.getUniqueID())) return nullptr;
    return std::make_unique<UnitDevice>(details);
  }
  // Notes the ID and reports 1 without reloading; the lock lets a test poll reloads() while
  // another thread adds to it.
  int reloadRouterConfig(const std::string& uniqueID) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reloads_.push_back(uniqueID);
    return 1;
  }
  // False for an unknown unit as well as for one that is offline, so a test that waits for a unit
  // to go offline has to check hasDevice() first.
  bool deviceOnline(const std::string& uniqueID) const {
    std::shared_ptr<ConnectedDevice> device = findDevice(uniqueID);
    return device && device->isOnline();
  }
  bool autoOffline(const std::string& uniqueID) const {
    std::shared_ptr<ConnectedDevice> device = findDevice(uniqueID);
    return device && device->isAutoOffline();
  }
  std::vector<std::string> reloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reloads_;
};

// {"type": "Zelk QZ", ..., "phy": [a "tcp" phy per address, port 7000]}
inline std::string linkJSON(const std::vector<std::string>& addresses, const std::string& id = "gw1") {
  std::string phys;
  for (const std::string& address : addresses) {
    // The comma goes before each entry but the first: two addresses give {...},{...} with none
    // trailing.
    if (!phys.empty()) phys += ",";
    phys += R"({"type": "tcp", "ipAddress": ")" + address + R"(", "port": 7000})";
  }
  return R"({"type": "Zelk QZ", "name": ")" + id + R"(", "uniqueID": ")" + id + R"(", "enabled": true, "phy": [)" +
         phys + "]}";
}

class GatewayLinks {
 public:
  GatewayLinks() : manager_(std::make_unique<ConnectedIPSManager>(&bus_, nullptr)) {
    std::filesystem::create_directories(root_.path("/zelk/etc/active_connectionPoint"));
    QZLinkFactory factory;
    factory.gatewayLink = [this](ConnectedIPSManager& manager) {
      auto link = std::make_unique<TestLink>(&bus_, &manager);
      link->setServerPort(port_);
      link->setTick(kTick);
      link->setHandshakeTimeout(handshake_);
      link->setScanPeriod(scanPeriod_);
      return link;
    };
    manager_->setLinkFactory(std::move(factory));
  }
  ~GatewayLinks() { manager_.reset(); }

  void setPort(int port) { port_ = port; }
  void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshake_ = timeout; }
  void setScanPeriod(std::chrono::milliseconds period) { scanPeriod_ = period; }

  // A started link of the manager, or null.
  TestLink* add(const std::string& json) {
    CJSONPtr parsed(cJSON_Parse(json.c_str()));
    std::unique_ptr<ConnectionPoint> point = manager_->createConnectionPoint(parsed.get());
    if (!point) return nullptr;
    // Read while the point is surely still held here, since after the add it belongs to the
    // manager.
    const std::string id = point->getUniqueID();
    if (manager_->addConnectionPoint(point) != AbstractConnectionPointManager::AddOutcome::Added) return nullptr;
    return dynamic_cast<TestLink*>(manager_->findConnectionPoint(id));
  }

  ConnectedIPSManager& manager() { return *manager_; }
  RecordingBus& bus() { return bus_; }

 private:
  zorvix::testkit::ScratchRoot root_;
  RecordingBus bus_;
  int port_ = 5000;
  std::chrono::milliseconds handshake_{5000};
  std::chrono::milliseconds scanPeriod_{5000};
  // Declared last, so bus_ exists before the manager is given its address and outlives it.
  std::unique_ptr<ConnectedIPSManager> manager_;
};

}  // namespace heritagedtest
