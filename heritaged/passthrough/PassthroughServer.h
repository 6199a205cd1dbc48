#pragma once
// The passthrough server: QZ control programs connect to it as to a
// gateway. Up to 100 clients; each logs in with one line and is welcomed
// ("Welcome\n") or refused ("Too many\n", it may try again). At most four
// may be the maker's control software ("VORTAXE..."); a fifth replaces the
// oldest, unless it asks with "VORTAXE-PN N". A welcomed client sends KEE2
// frames (GDP for heritaged itself, which answers as a unit with the
// frame's identity), PAS2 frames (into its own QZ point, as from the bus)
// and "HI" heartbeats; one silent past the heartbeat time-out is removed.
//
// Threads: one server thread accepts, receives and parses; the client list
// changes only there, under the client lock, which the relays and route
// messages of other threads take to reach the clients. The server thread
// does not hold it while a client's frames are handled (those reach the
// manager, whose lock comes first).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "heritaged/link/QZPassthrough.h"
#include "heritaged/passthrough/EepromIdentity.h"
#include "heritaged/passthrough/IPSServerConnection.h"

class PassthroughServer : public QZPassthrough {
 public:
  static constexpr size_t kMaxClients = 100;
  static constexpr size_t kMaxControlSoftware = 4;
  static constexpr const char* kControlSoftware = "VORTAXE";
  static constexpr const char* kNoEviction = "VORTAXE-PN N";

  struct Settings {
    int port = 5000;            // 0: any free port
    std::string listenAddress;  // numeric; empty: every address
    // Numeric addresses the clients may come from; empty: any. Others are
    // closed as they are accepted.
    std::vector<std::string> allowedPeers;
    std::chrono::milliseconds heartbeatTimeout{40000};
    std::chrono::milliseconds checkPeriod{10000};
    std::function<std::string()> frameName;
    std::string eepromPath = "/tmp/eeprom";
  };

  PassthroughServer(ConnectedIPSManager& manager, Settings settings);
  // Ends and joins the thread; the clients go.
  ~PassthroughServer() override;

  // Binds, listens and starts the thread; false (logged) when it cannot.
  bool start();
  int port() const { return boundPort_; }

  void relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) override;
  void relayQZPacket(QZConnectionPoint& source, const QZPacket& packet) override;
  void forwardRouteMessage(TolkInternalMessage& message) override;
  void notifyClients() override;

  const EepromIdentity& identity() const { return identity_; }
  size_t clientCount() const;
  // The welcomed clients' names.
  std::vector<std::string> clientNames() const;

 private:
  using Entry = std::unique_ptr<IPSServerConnection>;

  void run();
  void accept();
  void receive(IPSServerConnection& entry);
  void login(IPSServerConnection& entry, const uint8_t* bytes, size_t n);
  void authorize(bool accept, IPSServerConnection& entry, const std::string& line);
  void handleFrames(IPSServerConnection& entry);
  void handleKeepFrame(const uint8_t* payload, size_t n, IPSServerConnection& entry);
  void remove(IPSServerConnection* entry);
  void checkHeartbeats();
  size_t welcomedCount(bool controlSoftwareOnly) const;
  std::string frameName() const;

  ConnectedIPSManager& manager_;
  const Settings settings_;
  const EepromIdentity identity_;
  int listener_ = -1;
  int boundPort_ = 0;
  int pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex clientsMutex_;
  std::vector<Entry> clients_;
  unsigned connectionCount_ = 0;
};
