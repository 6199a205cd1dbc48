/*
 * Ties one TCP socket to the NVISION protocol code: TcpLink moves the bytes, while the base class
 * handles requests and hands its encoded replies to nvision_send.
 */
#include "protobridge/nvision/NvisionEthernet.h"

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "protoframework/ThirdPartyCommsLog.h"

NvisionEthernet::NvisionEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : NvisionEthernetConnection(busClient, manager) {
  setPacketLog(thirdPartyCommsLog());
}

NvisionEthernet::NvisionEthernet(int socket, const std::string& peerAddress, int acceptCount,
                                 ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : NvisionEthernet(busClient, manager) {
  setUniqueID("NVISIONRemoteClient" + std::to_string(acceptCount));
  setName("NVISION Remote Client" + std::to_string(acceptCount) + "[" + peerAddress + "]");
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  // Adopted last, when the link's name and phy are in place.
  tcp_.adopt(socket);
}

NvisionEthernet::~NvisionEthernet() {
  // The receive thread must end before its socket is closed.
  stopListening();
  tcp_.close();
}

void NvisionEthernet::disconnect() {
  // True means the receive thread finishes the disconnect, so this call stops here.
  if (tcp_.handOffDisconnect()) return;
  NvisionEthernetConnection::disconnect();
  tcp_.closeSocket();
}

bool NvisionEthernet::nvision_send(const std::string& bytes) {
  if (!isConnected() || !tcp_.send(bytes.data(), bytes.size())) return false;
  // Reached after a successful send, so failed frames are not logged.
  logTx(hexDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return true;
}
