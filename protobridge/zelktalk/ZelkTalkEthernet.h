#pragma once
// A ZelkTalk controller that connected to the bridge's listener: the
// accepted socket, read by a receive thread of its own. It is named
// "ZelkTalkRemoteClient<n>" after the listener's accept count n. When the
// controller hangs up (or the link is disconnected) the point is marked for
// deletion and the manager's cleanup removes it.
#include <string>

#include "protoframework/TcpLink.h"
#include "protobridge/zelktalk/ZelkTalkConnection.h"

class ZelkTalkEthernet : public ZelkTalkConnection {
 public:
  // Takes `socket`.
  ZelkTalkEthernet(int socket, const std::string& peerAddress, int n, ITolkInternalClient* busClient,
                   AbstractConnectionPointManager* manager);
  // Ends and joins the receive thread, then disconnects when still
  // connected.
  ~ZelkTalkEthernet() override;

  // Starts the receive thread, or wakes the running one.
  int start() override {
    tcp_.startReceiving();
    return 0;
  }
  // Disconnected at once and the point marked for the manager's cleanup;
  // the socket closed, or, from another thread while the receive thread
  // runs, hung up for that thread to notice (the descriptor then goes with
  // the point).
  void disconnect() override;

  TcpLink& tcp() { return tcp_; }

 private:
  TcpLink tcp_{*this, "ZelkTalkEthernet"};
};
