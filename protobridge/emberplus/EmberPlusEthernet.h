#pragma once
// An Ember+ link over TCP: a consumer accepted on the manager's listener
// ("EmberPlusRemoteClient<n>", marked for deletion when it hangs up), or a
// configured point that connects out to its phy's address and reconnects
// after every loss.
//
// Sends never block the caller for long: a consumer that stops reading has
// its link hung up (the receive thread then disconnects it), and costs the
// others nothing more than the send time-out.
#include <memory>
#include <mutex>
#include <string>

#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protoframework/IEthernetConnection.h"
#include "protoframework/ThirdPartyEthernetRxThread.h"

class EmberPlusEthernet : public EmberPlusConnection, public IEthernetConnection {
 public:
  // An outgoing link; its settings come from loadFromJSON.
  EmberPlusEthernet(ITolkInternalClient* busClient, EmberPlusConnectionManager* manager);
  // An accepted link; takes `socket`.
  EmberPlusEthernet(int socket, const std::string& peerAddress, int n, ITolkInternalClient* busClient,
                    EmberPlusConnectionManager* manager);
  ~EmberPlusEthernet() override;

  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }

  // Starts the receive thread; when it exists it is only woken (false).
  bool doConnect();
  int start() override {
    doConnect();
    return 0;
  }
  void disconnect() override;

  bool sendData(const std::vector<uint8_t>& bytes) override;

  // IEthernetConnection
  int getSocket() const override;
  // Resolves and connects to the phy's address; the socket, or -1 (the
  // receive thread tries again later).
  int connectToServer() override;

 private:
  mutable std::mutex linkMutex_;  // socket_, rxThread_; held across a send
  int socket_ = -1;
  std::unique_ptr<ThirdPartyEthernetRxThread> rxThread_;
};
