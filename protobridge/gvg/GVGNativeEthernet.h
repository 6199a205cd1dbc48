#pragma once
// A GVG Native link over TCP: either a controller accepted by the manager's
// listener ("GVGRemoteClient<n>", keep-alive on; connected from the start
// and marked for deletion when it ends), or a link out to a GVG router named
// by the first phy ("tcp", "server" true), which the receive thread connects
// and reconnects while the point is enabled. Nothing is acknowledged on TCP.
//
// Packets go out whole under the link's send lock within a bounded send,
// from the receive, poll and bus threads alike; a send that fails or stalls
// takes the link down, so a peer that stops reading costs only its link.
#include <string>

#include "protoframework/TcpLink.h"
#include "protobridge/gvg/GVGNativeConnection.h"

class GVGNativeEthernet : public GVGNativeConnection {
 public:
  // An outgoing link (configured by its JSON).
  GVGNativeEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // The listener's `acceptCount`-th controller on `socket` (taken) from
  // `peerAddress`.
  GVGNativeEthernet(int socket, const std::string& peerAddress, int acceptCount, ITolkInternalClient* busClient,
                    AbstractConnectionPointManager* manager);
  // Ends the poll and receive threads, then closes the socket.
  ~GVGNativeEthernet() override;

  // 1 when a receive thread was started; 0 when the running one was woken.
  int start() override { return tcp_.startReceiving() ? 1 : 0; }
  // Not connected, socket closed (from another thread: hung up, for the
  // receive thread to finish); an accepted link is marked for deletion.
  void disconnect() override;
  bool transmitText(const std::string& wire) override;

  TcpLink& tcp() { return tcp_; }

 private:
  TcpLink tcp_{*this, "GVGNativeEthernet"};
};
