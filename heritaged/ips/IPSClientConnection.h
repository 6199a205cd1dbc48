#pragma once
// heritaged's link to a gateway: up to four gateway servers (the point's
// first four "tcp" phys), one used at a time. The receive thread connects to
// the set port of the current server's address (whatever port the phy
// names), greets it ("TolkaConnect\n", answered "Welcome\n" or a leading part
// of it), feeds what it sends to the point's parser, probes it with a KEE2
// ONLINE_REQ after six silent ticks and leaves it for the next server six
// ticks later unless a byte came. A refusal, a hang-up or a receive error
// also moves on to the next server.
//
// Everything sent goes as PAS2. Sockets are opened and closed only by the
// receive thread (and by stop, after it was joined); a failed send shuts the
// socket down so the receive thread drops the server.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "heritaged/ips/IPSConnectionPoint.h"

class IPSClientConnection : public IPSConnectionPoint {
 public:
  static constexpr size_t kSlots = 4;
  static constexpr int kDefaultPort = 5000;
  static constexpr const char* kGreeting = "TolkaConnect\n";
  static constexpr const char* kWelcome = "Welcome\n";
  // Silent ticks before the probe, and again before the server is left.
  static constexpr int kSilentTicks = 6;

  IPSClientConnection(ITolkInternalClient* busClient, ConnectedIPSManager* manager);
  ~IPSClientConnection() override;

  // The parser, then the receive thread: 1 when the thread was made.
  int start() override;
  // The receive thread ends and is joined, every server socket closed, then
  // the point's stop.
  void stop() override;
  int sendPacket(const HBus2Packet& packet) override { return sendPacketFramed(packet, ipsframe::kPass); }
  int sendRaw(const std::vector<uint8_t>& bytes) override { return sendFramed(bytes, ipsframe::kPass); }
  int sendBytes(const std::vector<uint8_t>& bytes) override;
  int linkType() const override { return kGatewayClient; }
  int relayGDPPacket(QZConnectionPoint&, const GDPPacket&) override { return 0; }
  void notifyChanged(bool scan) override;
  using IPSConnectionPoint::notifyChanged;

  // The address text of the server in use ("" for none).
  std::string currentServer() const;
  bool isReceiving() const { return receiver_.joinable(); }

  // ---- settings (before start) ----
  void setServerPort(int port) { port_ = port; }
  // One idle tick (1 s): the probe and the change of server count them.
  void setTick(std::chrono::milliseconds tick) { tickMs_ = tick.count(); }
  // Bound on connecting and on waiting for the greeting's answer (5 s).
  void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeMs_ = timeout.count(); }

 private:
  struct Slot {
    int socket = -1;
    bool authorised = false;
    bool addressValid = false;
    bool tcpConnected = false;
    sockaddr_in address{};
    std::string text;
  };
  enum class Wait { kReady, kTimeout, kWoken, kError };

  void run();
  // Chooses the next server with a valid address: 0, or -1 with none.
  int nextServer();
  void closeAll();
  // Closes `socket` in every slot holding it; disconnected when no slot is
  // authorised any more.
  void removeSocket(int socket);
  // Connects and greets the current server; false moves on.
  bool connectCurrent();
  int authorize(int socket);
  // Waits for `fd` (readable, or writable with `write`) or the control pipe.
  Wait waitFor(int fd, bool write, int64_t timeoutMs);
  void wakeReceiver();
  std::vector<std::string> serverAddresses() const;

  mutable std::mutex slotsMutex_;
  std::array<Slot, kSlots> slots_;
  int current_ = -1;
  int usable_ = 0;
  std::atomic<bool> running_{false};
  int pipe_[2] = {-1, -1};
  std::thread receiver_;
  std::atomic<int> port_{kDefaultPort};
  std::atomic<int64_t> tickMs_{1000};
  std::atomic<int64_t> handshakeMs_{5000};
};
