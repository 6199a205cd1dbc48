/*
 * Runs one TCP link, whether its socket was accepted from a controller or is opened outwards. Both
 * constructors set the packet log, and the accepting one then adds a numbered identity and gives
 * its socket to tcp_. From there tcp_ does the sending and closing.
 */
#include "protobridge/gvg/GVGNativeEthernet.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

GVGNativeEthernet::GVGNativeEthernet(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : GVGNativeConnection(kType, busClient, manager) {
  setPacketLog(thirdPartyCommsLog());
}

GVGNativeEthernet::GVGNativeEthernet(int socket, const std::string& peerAddress, int acceptCount,
                                     ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : GVGNativeEthernet(busClient, manager) {
  const std::string n = std::to_string(acceptCount);
  setUniqueID("GVGRemoteClient" + n);
  setName("GVG Remote Client" + n + "[" + peerAddress + "]");
  setPhy(std::make_unique<IPPhy>("tcp", peerAddress, 0, 0));
  const int yes = 1;
  // A failure here is only logged; the link still takes the socket and runs without keep-alive.
  if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes) != 0) {
    zlog(LOG_ERR, "%s %s setsockopt error: %s\n",
         "GVGNativeEthernet::GVGNativeEthernet(int, const string&, int, ITolkInternalClient*, "
         "AbstractConnectionPointManager*)",
         getUniqueID().c_str(), strerror(errno));
  }
  tcp_.adopt(socket);
}

GVGNativeEthernet::~GVGNativeEthernet() {
  // Polling ends first, because its thread sends through tcp_, which must still be open.
  stopPolling();
  stopListening();
  tcp_.close();
}

void GVGNativeEthernet::disconnect() {
  // When the hand-off succeeds, nothing below runs in this call.
  if (tcp_.handOffDisconnect()) return;
  GVGNativeConnection::disconnect();
  tcp_.closeSocket();
  if (isServerConnectionPoint()) markForDeletion(1);
}

bool GVGNativeEthernet::transmitText(const std::string& wire) {
  // Only packets that were sent reach the log.
  if (!isConnected() || !tcp_.send(wire.data(), wire.size())) return false;
  if (getPacketLog() != nullptr) logTx(gvg::frameToLogText(wire));
  return true;
}
