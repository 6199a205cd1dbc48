#pragma once
// An NVISION NP0016 link over UDP: either a configured link that sends its
// take requests to another NVISION router (phy "server" true), or the
// receiving side of one of the manager's UDP server ports (phy "server"
// false), which hears controllers and never answers them.
//
// Every received datagram is one whole frame, decoded on its own: one whose
// header is not a frame header or whose length word is not its own length
// is dropped with a log line, and nothing of it reaches the next datagram,
// whoever sends that. (Many controllers share a server port: a stream
// decoder fed by all of them would let one bad datagram swallow the others'
// frames until its time-out.)
//
// A sending link uses one socket per datagram, bound to a local port (by
// default the far end's own port number) so that the router's answers come
// back to the UDP server port of that number.
#include <atomic>
#include <memory>
#include <string>

#include "protobridge/nvision/NvisionEthernetConnection.h"

class IPPhy;

class NvisionUDPConnection : public NvisionEthernetConnection {
 public:
  static constexpr int kClientIndex = 100;

  // Takes `phy` (a "udp" phy); `index` numbers the link in its name.
  NvisionUDPConnection(std::unique_ptr<IPPhy> phy, int index, ITolkInternalClient* busClient,
                       AbstractConnectionPointManager* manager);
  ~NvisionUDPConnection() override;

  int start() override { return doConnect() ? 1 : 0; }
  bool doConnect();
  void disconnect() override;
  bool showInUI() const override { return !isServerConnectionPoint(); }
  // One datagram.
  void receive(const uint8_t* bytes, size_t length) override;
  // Server side: nothing, true. Sending side: one datagram; false (logged)
  // when the address does not resolve or no socket could be made or bound.
  bool nvision_send(const std::string& bytes) override;

  // The local port the sending side binds; 0 (the default) is the far
  // end's own port.
  void setLocalPort(int port) { localPort_ = port; }

 private:
  std::atomic<int> localPort_{0};
};
