#pragma once
// A ZelkTalk controller that connected to the bridge's listener: the
// accepted socket, read by a receive thread of its own. It is named
// "ZelkTalkRemoteClient<n>" after the listener's accept count n. When the
// controller hangs up (or the link is disconnected) the point is marked for
// deletion and the manager's cleanup removes it.
#include <memory>
#include <mutex>
#include <string>

#include "protoframework/IEthernetConnection.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"
#include "protobridge/zelktalk/ZelkTalkConnection.h"

class ZelkTalkEthernet : public ZelkTalkConnection, public IEthernetConnection {
 public:
  // Takes `socket`.
  ZelkTalkEthernet(int socket, const std::string& peerAddress, int n, ITolkInternalClient* busClient,
                   AbstractConnectionPointManager* manager);
  // Ends and joins the receive thread, then disconnects when still
  // connected.
  ~ZelkTalkEthernet() override;

  // Starts the receive thread; when it exists it is only woken (false).
  bool doConnect();
  int start() override {
    doConnect();
    return 0;
  }
  // Disconnected, the socket closed (or, from another thread while the
  // receive thread runs, hung up for that thread to notice), and the point
  // marked for the manager's cleanup.
  void disconnect() override;

  // IEthernetConnection
  int getSocket() const override;
  // Only accepted links exist; nothing connects out.
  int connectToServer() override { return -1; }

  ThirdPartyEthernetRxThread* receiveThread() const;

 private:
  mutable std::mutex linkMutex_;  // socket_, rxThread_
  int socket_;
  std::unique_ptr<ThirdPartyEthernetRxThread> rxThread_;
};
