#pragma once
// A TSL link over UDP. A sending link (first phy "udp", "server" true)
// sends each packet as one datagram to the phy's address from a fresh
// socket, and has its transmit stream from construction. A receiving link
// is one of the manager's UDP servers: a ThirdPartyUDPServerThread feeds it
// datagrams; it sends nothing and is not shown to users.
#include "protobridge/tsl/TslConnection.h"

class TslUDPConnection : public TslConnection {
 public:
  // A sending link; its phy comes with its JSON.
  TslUDPConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager);
  // Receiving link number `n` on `port` of `address`: "TSL_UDP_Server<n>",
  // named "TSL_UDP_Server_<n>:<port>".
  TslUDPConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager, int n,
                   const std::string& address, int port);
  ~TslUDPConnection() override;

  bool isStreamTransport() const override { return false; }
  bool showInUI() const override { return sending_; }
  // Receiving links answer true and send nothing.
  bool sendBytes(const std::vector<uint8_t>& bytes) override;

 private:
  const bool sending_;
};
