#pragma once
// A Probel SW-P-08 link over TCP: either a controller accepted by the
// manager's listener (a server-side point, connected from the start and
// marked for deletion when it ends), or a link out to a Probel device named
// by the first phy ("tcp", "server" true), which the receive thread connects
// and reconnects while the point is enabled.
//
// Writes go out whole, each within the framework's bounded send; a write
// that fails or stalls takes the link down (the receive thread then sees
// the hang-up and disconnects on its own thread), so a controller that stops
// reading costs only its own link. The receive thread's timer serves the
// connect collation window.
#include <string>
#include <vector>

#include "protoframework/TcpLink.h"
#include "protobridge/probel/ProbelConnection.h"

class ProbelEthernetConnection : public ProbelConnection {
 public:
  static constexpr const char* kType = "Probel SW-P-08";

  ProbelEthernetConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Ends the transmit thread first (it writes through this link), then the
  // receive thread, then closes the socket.
  ~ProbelEthernetConnection() override;

  // Makes this an accepted link on `socket` (taken) from `peerAddress`.
  void adoptSocket(int socket, const std::string& peerAddress);

  // A fresh transmit thread; the receive thread is woken when it runs, or
  // made and started. 1 when a receive thread was started, 0 otherwise.
  int start() override;
  // Not connected, transmit thread ended, socket closed; an accepted link is
  // marked for deletion. From another thread than the receive thread the
  // socket is only shut down: the receive thread sees the hang-up and
  // finishes the disconnect itself.
  void disconnect() override;
  void scheduleEvent(const timespec& when, EventCallback callback) override;
  void cancelEvent() override;
  void transmit(const std::vector<uint8_t>& bytes) override;
  size_t tryTransmit(const std::vector<uint8_t>& bytes) override;

  TcpLink& tcp() { return tcp_; }

 protected:
  bool collatesByTimer() const override { return true; }

 private:
  TcpLink tcp_{*this, "ProbelEthernet"};
};
