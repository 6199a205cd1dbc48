/*
 * Joins a client's TCP socket to the QZ point it is built on. Outgoing frames end in sendBytes,
 * which needs both authorisation and an open socket; device information coming in names the point
 * and is announced when it differs. Stopping returns the connection to its unwelcomed state.
 */
#include "heritaged/passthrough/IPSServerConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "heritaged/link/ConnectedIPSManager.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"

IPSServerConnection::IPSServerConnection(int socket, const std::string& address, unsigned number,
                                         ITolkInternalClient* busClient, ConnectedIPSManager* manager)
    : IPSConnectionPoint(busClient, manager),
      socket_(socket),
      number_(number),
      connectTime_(std::chrono::steady_clock::now()),
      heartbeat_(connectTime_) {
  // Describes the peer to the base class as a TCP link on which this end is not the server.
  auto phy = std::make_unique<TCPPhy>();
  CJSONPtr json(cJSON_CreateObject());
  cJSON_AddStringToObject(json.get(), "type", "tcp");
  cJSON_AddStringToObject(json.get(), "ipAddress", address.c_str());
  cJSON_AddBoolToObject(json.get(), "server", false);
  phy->loadFromJSON(json.get());
  setPhy(std::move(phy));
}

IPSServerConnection::~IPSServerConnection() {
  // The scan and the routers' loads send through this class: they end before this part goes.
  stopSendingThreads();
  if (socket_ >= 0) ::close(socket_);
}

// Sets the flag that isConnected reads first, so it already holds when the base class is told.
void IPSServerConnection::setAuthorised(bool authorised) {
  authorised_ = authorised;
  setConnected(authorised);
}

int IPSServerConnection::start() {
  QZConnectionPoint::start();
  return 1;
}

// Authorisation goes first, so sendBytes refuses from then on. The socket becomes -1 once closed,
// which keeps the destructor from closing it a second time.
void IPSServerConnection::stop() {
  authorised_ = false;
  QZConnectionPoint::stop();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  welcomed_ = false;
  controlSoftware_ = false;
  clientName_.clear();
  number_ = 0;
  ring_.reset();
}

void IPSServerConnection::setClientName(const std::string& name) {
  clientName_ = name;
  setUniqueID(name);
  setName(name);
}

int IPSServerConnection::sendBytes(const std::vector<uint8_t>& bytes) {
  if (!isConnected() || socket_ < 0) return -1;
  if (protoframework::sendAll(socket_, bytes)) return 0;
  zorvix::zlog(LOG_ERR, "IPSServerConnection send error (fd=%d, %s) : %s\n", socket_, getName().c_str(),
               std::strerror(errno));
  ::shutdown(socket_, SHUT_RDWR);
  // The descriptor is shut down but stays open here; closing it is left to stop, on the server
  // thread.
  return -1;
}

int IPSServerConnection::relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) {
  if (&source == this) return 1;
  return sendPacket(packet);
}

void IPSServerConnection::relayQZPacket(const QZPacket& packet) {
  if (ConnectedIPSManager* manager = getIPSManager()) manager->relayQZPacket(*this, packet);
}

void IPSServerConnection::setDeviceInfo(const GDPDeviceInfo& info) {
  // Compared before storing, since afterwards the old and new information would be the same.
  const bool changed = !info.equals(getDeviceInfo());
  IPSConnectionPoint::setDeviceInfo(info);
  setName(info.name);
  if (changed) notifyChanged(true);
}
