#pragma once
// A protocol double for tests of the framework and of the daemons built on
// it: a connection that runs the framework's receive threads over real
// sockets, UDP and serial ports and records what reaches it (bytes, status
// changes, connection transitions), and a manager that makes such
// connections from JSON or from an accepted socket.
//
// The connection's link follows its first phy: "tcp" with server true
// connects out, "tcp" with server false is a socket handed over with
// adoptSocket, "udp" receives datagrams, "serial" opens the port.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protoframework/ThirdPartyConnectionManager.h"
#include "protoframework/IEthernetConnection.h"
#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protoframework/ThirdPartySerialRxThread.h"
#include "protoframework/ThirdPartyUDPServerThread.h"

namespace protoframework::testing {

class TestProtocolConnection : public ThirdPartyConnectionPoint, public IEthernetConnection {
 public:
  static constexpr const char* kType = "TestProtocol";

  TestProtocolConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Ends and joins the receive thread, then closes the link.
  ~TestProtocolConnection() override;

  // ---- set-up (before start) ----
  void setFollows(bool follows) { follows_ = follows; }
  // Makes this an accepted link on `socket` (taken), connected at once.
  void adoptSocket(int socket);
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }
  void setUDPBindAddress(std::string address) { udpBindAddress_ = std::move(address); }

  // ConnectionPoint / ThirdPartyConnectionPoint
  int start() override;
  void disconnect() override;
  void setConnected(bool connected) override;
  // A plain device of the details (an external router's description).
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails& details) override;
  int getMaxLevels() override { return 32; }
  int getMaxDestinations() override { return 4096; }
  void receive(const uint8_t* bytes, size_t length) override;
  bool followsStatusCache() override { return follows_; }
  void statusChanged(const std::vector<RouteOperation>& operations) override;
  void scheduleEvent(const timespec& when, EventCallback callback) override;
  void cancelEvent() override;

  // IEthernetConnection
  int getSocket() const override;
  int connectToServer() override;

  // Sends on the TCP link (logged as TX); a failed send takes the link down.
  bool send(const std::string& bytes);

  // ---- what happened ----
  std::string received() const;
  size_t receiveCalls() const;
  // One entry per statusChanged call: the operations' JSON texts.
  std::vector<std::string> statusChanges() const;
  // Every setConnected value in order.
  std::vector<bool> transitions() const;
  int connectAttempts() const { return connectAttempts_.load(); }
  int udpPort() const;
  ThirdPartyEthernetRxThread* ethernetThread() const { return ethernet_.get(); }
  ThirdPartySerialRxThread* serialThread() const { return serial_.get(); }
  ThirdPartyUDPServerThread* udpThread() const { return udp_.get(); }
  int serialFd() const;

 private:
  std::string firstPhyType(bool& server, std::string& address, int& port) const;
  void stopThreads();

  std::atomic<bool> follows_{true};
  std::chrono::milliseconds reconnectPeriod_{ThirdPartyEthernetRxThread::kDefaultReconnectPeriod};
  std::string udpBindAddress_;

  mutable std::mutex linkMutex_;  // socket_, serialFd_
  int socket_ = -1;
  int serialFd_ = -1;
  std::unique_ptr<ConnectionPointPhy> serialPhy_;

  std::unique_ptr<ThirdPartyEthernetRxThread> ethernet_;
  std::unique_ptr<ThirdPartyUDPServerThread> udp_;
  std::unique_ptr<ThirdPartySerialRxThread> serial_;

  mutable std::mutex recordMutex_;
  std::string received_;
  size_t receiveCalls_ = 0;
  std::vector<std::string> statusChanges_;
  std::vector<bool> transitions_;
  std::atomic<int> connectAttempts_{0};
};

// Connections of type "TestProtocol", each given the manager's cache and
// packet log. Its listener (the first "tcpServer" entry of its container
// file) makes an accepted connection of every controller, named
// "<peer>:<accept count>", and records each accept.
class TestProtocolManager : public ThirdPartyConnectionManager {
 public:
  struct Accept {
    int port;
    std::string peerAddress;
    int acceptCount;
  };

  TestProtocolManager(ITolkInternalClient* busClient, TolkaStatusCache* cache, RollingLog* packetLog = nullptr,
                      std::vector<DeviceConnectionDetails> routers = {}, const std::string& name = "test");
  ~TestProtocolManager() override;

  std::unique_ptr<ConnectionPoint> createConnectionPoint(const cJSON* json) override;
  bool startConnectionPoints() override { return true; }
  int acceptConnection(const ConnectionPointTCPServer& server, int socket, const std::string& peerAddress,
                       int acceptCount) override;
  // Makes an accepted connection of the socket (taken) named `uniqueID` and
  // adds it; the connection, or null when the manager refused it.
  TestProtocolConnection* adopt(int socket, const std::string& uniqueID);

  std::vector<Accept> accepts() const;

 private:
  std::unique_ptr<TestProtocolConnection> makeConnection();

  TolkaStatusCache* cache_;
  RollingLog* packetLog_;
  mutable std::mutex acceptsMutex_;
  std::vector<Accept> accepts_;
};

}  // namespace protoframework::testing
