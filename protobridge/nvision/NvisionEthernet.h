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
#include <memory>
#include <mutex>
#include <string>

#include "protoframework/IEthernetConnection.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protobridge/nvision/NvisionEthernetConnection.h"

class NvisionEthernet : public NvisionEthernetConnection, public IEthernetConnection {
 public:
  static constexpr int kConnectTimeoutMs = 3000;

  // An outgoing link (configured by its JSON).
  NvisionEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // An accepted controller on `socket` (taken) from `peerAddress`, the
  // listener's `acceptCount`-th.
  NvisionEthernet(int socket, const std::string& peerAddress, int acceptCount, ITolkInternalClient* busClient,
                  AbstractConnectionPointManager* manager);
  // Ends the receive thread, then closes the socket.
  ~NvisionEthernet() override;

  int start() override { return doConnect() ? 1 : 0; }
  // Makes and starts the receive thread; with one running, wakes it and
  // returns false.
  bool doConnect();
  // Not connected, socket closed; an accepted link is marked for deletion.
  // From another thread than the receive thread the socket is only shut
  // down: the receive thread sees the hang-up and finishes the disconnect.
  void disconnect() override;
  bool nvision_send(const std::string& bytes) override;

  // IEthernetConnection
  int getSocket() const override;
  // Resolves and connects to the first phy's address; the socket, or -1
  // (logged) when the address does not resolve or the connect fails.
  int connectToServer() override;

  // ---- settings (tests shorten them) ----
  void setReconnectPeriod(std::chrono::milliseconds period) { reconnectPeriod_ = period; }

 private:
  void closeSocket();

  std::chrono::milliseconds reconnectPeriod_{ThirdPartyEthernetRxThread::kDefaultReconnectPeriod};
  mutable std::mutex socketMutex_;  // socket_; one frame on the socket at a time
  int socket_ = -1;
  mutable std::mutex rxMutex_;
  std::unique_ptr<ThirdPartyEthernetRxThread> rx_;
};
