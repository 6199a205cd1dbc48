/*
 * Runs one TSL link over a TCP socket, either dialled out or accepted. An accepted link takes its
 * socket in adoptSocket; doConnect then starts the receive thread. A change to connected makes
 * setConnected ask the bus for the tallies, and outgoing packets leave through sendBytes.
 */
#include "protobridge/tsl/TslEthernet.h"

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectionPointPhy.h"

TslEthernet::TslEthernet(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : TslConnection(version, busClient, manager) {}

TslEthernet::~TslEthernet() {
  endTxStream();
  tcp_.close();
  // Calls the base by name, which skips the hand-off and the deletion mark of this class's own
  // disconnect.
  if (isConnected()) ThirdPartyConnectionPoint::disconnect();
}

void TslEthernet::adoptSocket(int socket, const std::string& peerAddress, int n) {
  static const char* const kIds[] = {"31", "40", "50"};
  const std::string number = std::to_string(n);
  setUniqueID(std::string("TSLv") + (version() >= 0 && version() <= 2 ? kIds[version()] : "") + "RemoteClient" +
              number);
  setName(typeText() + " Remote Client" + number + "[" + peerAddress + "]");
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  tcp_.adopt(socket);
  // Tallies may be queued as soon as the manager lists the link, before
  // it is started.
  startTxStream();
}

bool TslEthernet::doConnect() {
  tcp_.startReceiving();
  startTxStream();
  return true;
}

void TslEthernet::setConnected(bool connected) {
  // Read before the base call, which may change it, so a repeated setConnected(true) sends no
  // second GET.
  const bool was = isConnected();
  TslConnection::setConnected(connected);
  if (connected && !was) requestAllTallies();
}

void TslEthernet::requestAllTallies() {
  if (ITolkInternalClient* bus = getBusClient()) {
    GETMessage get("tally", nullptr);
    bus->sendMessage(get);
  }
}

void TslEthernet::disconnect() {
  // True leaves the rest to the receive thread, so nothing below may run here.
  if (tcp_.handOffDisconnect()) return;
  TslConnection::disconnect();
  tcp_.closeSocket();
  if (isServerConnectionPoint()) markForDeletion(1);
}

void TslEthernet::setWrapping(bool wrapping) { TslConnection::storeWrapping(wrapping); }

bool TslEthernet::sendBytes(const std::vector<uint8_t>& bytes) {
  return isConnected() && tcp_.send(bytes.data(), bytes.size());
}
