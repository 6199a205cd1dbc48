/*
 * Turns each outgoing TSL packet into one UDP datagram and keeps no socket, address or resolver
 * answer between packets. sendBytes reads the first phy back as JSON, resolves its host and port,
 * opens a socket, sends and closes it again, so a changed phy takes effect with the next packet.
 * One constructor starts the transmit stream, the other only sets the identity and phy of a
 * receiving link, and the destructor ends the stream.
 */
#include "protobridge/tsl/TslUDPConnection.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"

TslUDPConnection::TslUDPConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager)
    : TslConnection(version, busClient, manager), sending_(true) {
  std::printf("TslUDPConnection\n");
  startTxStream();
}

TslUDPConnection::TslUDPConnection(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                                   int n, const std::string& address, int port)
    : TslConnection(version, busClient, manager), sending_(false) {
  setUniqueID("TSL_UDP_Server" + std::to_string(n));
  setName("TSL_UDP_Server_" + std::to_string(n) + ":" + std::to_string(port));
  setPhy(std::make_unique<IPPhy>("udp", address, port, 0));
}

// Ended here and not left to the base destructor: by then virtual calls no longer reach this
// class's sendBytes.
TslUDPConnection::~TslUDPConnection() { endTxStream(); }

bool TslUDPConnection::sendBytes(const std::vector<uint8_t>& bytes) {
  CJSONPtr phy(phyToJSON(0));
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
  // With no phy the lookups yield null, cJSON_IsString is false and the send is refused.
  if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "udp") != 0) return false;
  if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(phy.get(), "server"))) return true;
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(phy.get(), "port");
  const std::string host = cJSON_IsString(address) ? address->valuestring : "";
  const std::string service = cJSON_IsNumber(port) ? std::to_string(port->valueint) : "";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); resolved != 0) {
    std::fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(resolved));
    return false;
  }
  bool sent = false;
  // The name may resolve to IPv4 and IPv6 addresses; the first one whose family gives a socket is
  // used and the rest are skipped.
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      std::perror("TSL UDP: socket");
      continue;
    }
    // MSG_DONTWAIT turns a full send buffer into an error instead of a stall of the calling
    // thread.
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, a->ai_addr, a->ai_addrlen);
    if (n < 0)
      std::perror("TSL UDP: sendto");
    else
      std::printf("TSL UDP: sent %d bytes to %s\n", static_cast<int>(n), host.c_str());
    ::close(fd);
    sent = true;
    break;
  }
  if (!sent) std::fprintf(stderr, "TSL UDP: failed to create socket\n");
  ::freeaddrinfo(found);
  return sent;
}
