/*
 * Passes each received datagram to the base class as at most one NP0016 packet, and sends each
 * outgoing frame through a socket that lives for one call. The constructor names the link after
 * its role, while nvision_send reads role, address and port from the phy's JSON on each call. Both
 * directions write hex dumps to the packet log set in the constructor.
 */
#include "protobridge/nvision/NvisionUDPConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protoframework/BigEndianWords.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

NvisionUDPConnection::NvisionUDPConnection(std::unique_ptr<IPPhy> phy, int index, ITolkInternalClient* busClient,
                                           AbstractConnectionPointManager* manager)
    : NvisionEthernetConnection(busClient, manager) {
  // A null phy counts as the receiving side, with port 0 in its name. The names are built first
  // because the move into setPhy leaves `phy` null.
  const bool sends = phy && phy->getServer() != 0;
  const std::string number = std::to_string(index);
  if (sends) {
    setUniqueID("Nvision_UDP_Client" + number);
    setName("Nvision_UDP_Client" + number);
  } else {
    setUniqueID("Nvision_UDP_Server" + number);
    setName("Nvision_UDP_Server_" + number + ":" + std::to_string(phy ? phy->getPort() : 0));
  }
  if (phy) setPhy(std::move(phy));
  // A server port lives as long as the manager's servers.
  if (!sends) setDeletable(false);
  setPacketLog(thirdPartyCommsLog());
}

// Called here because receive() no longer reaches this class's override once a base destructor
// runs.
NvisionUDPConnection::~NvisionUDPConnection() { stopListening(); }

bool NvisionUDPConnection::doConnect() {
  setConnected(true);
  return true;
}

void NvisionUDPConnection::disconnect() { setConnected(false); }

void NvisionUDPConnection::receive(const uint8_t* bytes, size_t length) {
  if (getPacketLog() != nullptr) logRx(hexDump(bytes, length));
  // Runs before the length test, so even an empty or malformed datagram lets overdue requests
  // expire.
  expirePendingRequests();
  if (length == 0) return;
  // The length test comes first and keeps the byte reads inside the datagram.
  const bool header = length >= nvision::kHeaderSize && bytes[1] == 0 && bytes[2] == 0 &&
                      bytes[3] == nvision::kProtocolWord;
  if (!header) {
    zlog(LOG_WARNING, "%s datagram of %zu bytes dropped: not an NP0016 frame\n", getUniqueID().c_str(), length);
    return;
  }
  const uint32_t announced = readUint32BE(bytes + 8);
  // Equality also refuses joined frames: two of 28 bytes make 56, but the header announces 28.
  if (announced != length) {
    zlog(LOG_WARNING, "%s datagram of %zu bytes dropped: its header announces %u\n", getUniqueID().c_str(), length,
         announced);
    return;
  }
  dispatchPackets({NvisionPacket(bytes, length)});
}

bool NvisionUDPConnection::nvision_send(const std::string& bytes) {
  CJSONPtr phy(phyToJSON(0));
  if (!phy) return false;
  if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(phy.get(), "server"))) return true;
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string host = cJSON_IsString(address) ? address->valuestring : "";
  const int farPort = cJSON_IsNumber(port) ? port->valueint : 0;
  addrinfo hints{};
  // IPv4 results only, to match the sockaddr_in bound below.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(farPort).c_str(), &hints, &found);
  if (resolved != 0) {
    zlog(LOG_ERR, "getaddrinfo: %s\n", gai_strerror(resolved));
    return false;
  }
  int fd = -1;
  const addrinfo* used = nullptr;
  // Stops at the first address that yields a socket, so `used` belongs to `fd`; a later bind or
  // send failure does not try the next address.
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) zlog(LOG_ERR, "Nvision UDP: socket: %s\n", strerror(errno));
    used = a;
  }
  if (fd < 0) {
    zlog(LOG_ERR, "Nvision UDP: failed to create socket\n");
    ::freeaddrinfo(found);
    return false;
  }
  const int yes = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
    zlog(LOG_ERR, "Nvision UDP: setsockopt:%s\n", strerror(errno));
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(localPort_.load() != 0 ? localPort_.load() : farPort));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    zlog(LOG_ERR, "Nvision UDP: bind: %s\n", strerror(errno));
    ::close(fd);
    ::freeaddrinfo(found);
    return false;
  }
  const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0, used->ai_addr, used->ai_addrlen);
  // Logged before close and freeaddrinfo, which may change errno.
  if (sent < 0) zlog(LOG_ERR, "Nvision UDP: sendto: %s\n", strerror(errno));
  ::close(fd);
  ::freeaddrinfo(found);
  if (sent >= 0) logTx(hexDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // A short count is logged as sent above but still returns false.
  return sent == static_cast<ssize_t>(bytes.size());
}
