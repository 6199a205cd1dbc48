/*
 * Ties the line protocol to one accepted TCP socket, from adopting it to closing it.
 */
#include "protobridge/zelktalk/ZelkTalkEthernet.h"

#include "common/connection/ConnectionPointPhy.h"

ZelkTalkEthernet::ZelkTalkEthernet(int socket, const std::string& peerAddress, int n,
                                   ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : ZelkTalkConnection(busClient, manager) {
  setUniqueID("ZelkTalkRemoteClient" + std::to_string(n));
  setName("ZelkTalk Remote Client" + std::to_string(n) + "[" + peerAddress + "]");
  // The peer connected in: its side is not the server.
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  tcp_.adopt(socket);
}

ZelkTalkEthernet::~ZelkTalkEthernet() {
  // Listening stops before the socket closes, while the base class's line buffer, which receive()
  // fills, still exists.
  stopListening();
  tcp_.close();
  if (isConnected()) disconnect();
}

void ZelkTalkEthernet::disconnect() {
  setConnected(false);
  if (!tcp_.handOffDisconnect()) tcp_.closeSocket();
  // The controller connects in, so a returning one gets a new point and this one can go.
  if (isServerConnectionPoint()) {
    setDeletable(true);
    markForDeletion(1);
  }
}
