#pragma once
// An NVISION NP0016 link over TCP: either a controller accepted by the
// manager's listener (a server-side point, connected from the start and
// marked for deletion when it ends), or a link out to another NVISION
// router named by the first phy ("tcp", "server" true), which the receive
// thread connects and reconnects while the point is enabled.
//
// Every frame goes out whole under the link's send lock, within the
// framework's bounded send; a send that fails or stalls takes the link down
// (the receive thread sees the hang-up), so a controller that stops reading
// costs only its own link.
#include <string>

#include "protoframework/TcpLink.h"
#include "protobridge/nvision/NvisionEthernetConnection.h"

class NvisionEthernet : public NvisionEthernetConnection {
 public:
  // An outgoing link (configured by its JSON).
  NvisionEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // An accepted controller on `socket` (taken) from `peerAddress`, the
  // listener's `acceptCount`-th.
  NvisionEthernet(int socket, const std::string& peerAddress, int acceptCount, ITolkInternalClient* busClient,
                  AbstractConnectionPointManager* manager);
  // Ends the receive thread, then closes the socket.
  ~NvisionEthernet() override;

  // 1 when a receive thread was started; 0 when the running one was woken.
  int start() override { return tcp_.startReceiving() ? 1 : 0; }
  // Not connected, socket closed; an accepted link is marked for deletion.
  // From another thread than the receive thread the socket is only shut
  // down: the receive thread sees the hang-up and finishes the disconnect.
  void disconnect() override;
  bool nvision_send(const std::string& bytes) override;

  TcpLink& tcp() { return tcp_; }

 private:
  TcpLink tcp_{*this, "NvisionEthernet"};
};
