#pragma once
// A TSL link over TCP: either out to a display system named by the first
// phy ("tcp", "server" true), which the receive thread connects and
// reconnects, or a display system accepted by one of the TSL servers
// (connected from the start, marked for deletion when it ends). On every
// connect the bus is asked for all tallies (GET "tally"), so a display
// starts with the current state.
//
// Each packet goes out whole within a bounded send; a send that fails or
// stalls takes the link down, so a display that stops reading costs only
// its own link and never holds the transmit stream.
#include <string>
#include <vector>

#include "protoframework/TcpLink.h"
#include "protobridge/tsl/TslConnection.h"

class TslEthernet : public TslConnection {
 public:
  TslEthernet(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Ends the transmit stream, then the receive thread, then closes.
  ~TslEthernet() override;

  // Makes this the accepted link number `n` on `socket` (taken) from
  // `peerAddress`: "TSLv50RemoteClient<n>", "TSL UMD v5.0 Remote Client<n>[<peer>]".
  void adoptSocket(int socket, const std::string& peerAddress, int n);

  int start() override { return doConnect() ? 0 : -1; }
  // Starts (or wakes) the receive thread and the transmit stream.
  bool doConnect();
  // The base, then on connect GET "tally".
  void setConnected(bool connected) override;
  // Not connected, socket closed (from another thread: shut down, for the
  // receive thread to finish); an accepted link is marked for deletion.
  void disconnect() override;
  void setWrapping(bool wrapping) override;
  bool sendBytes(const std::vector<uint8_t>& bytes) override;

  TcpLink& tcp() { return tcp_; }

 private:
  void requestAllTallies();

  TcpLink tcp_{*this, "TslEthernet"};
};
