/*
 * Serves passthrough clients over TCP from one thread. The loop polls a wake-up pipe, the listener
 * and the clients' sockets; received bytes go to login until the client is welcomed, then through
 * its ring to the frame handlers. KEE2 frames are handled here, while PAS2 payloads enter the
 * client's own parser. While the thread runs, only it adds or removes clients, and it does so
 * under clientsMutex_; the relay and notify methods hold the same lock while they go through the
 * list.
 */
#include "heritaged/passthrough/PassthroughServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/util/Utilities.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/passthrough/PassthroughFrames.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"

using passthroughframes::Kind;

// The identity is read once here, so a later change to the file does not show in the replies. A
// failed pipe ends the process, because the destructor would have no means of waking the thread.
PassthroughServer::PassthroughServer(ConnectedIPSManager& manager, Settings settings)
    : manager_(manager), settings_(std::move(settings)), identity_(EepromIdentity::read(settings_.eepromPath)) {
  // The pipe must not block: the loop empties it by reading until nothing is left.
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    zorvix::zlog(LOG_ERR, "server pipe error: %s\n", std::strerror(errno));
    std::abort();
  }
}

// The order matters: the flag is cleared before the wake-up byte so the loop sees it, and the
// thread is joined before the clients and descriptors it uses go away.
PassthroughServer::~PassthroughServer() {
  running_ = false;
  const char one = 1;
  if (::write(pipe_[1], &one, 1) != 1) zorvix::zlog(LOG_ERR, "server client control pipe write:%s\n", std::strerror(errno));
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (Entry& entry : clients_) entry->stop();
    clients_.clear();
  }
  for (int fd : {listener_, pipe_[0], pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PassthroughServer::start() {
  addrinfo hints{};
  // Either IP version will do, but the address and port must be numeric, so no name lookup takes
  // place.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* results = nullptr;
  const std::string port = std::to_string(settings_.port);
  // A null address together with AI_PASSIVE means listening on all local addresses.
  const int error = getaddrinfo(settings_.listenAddress.empty() ? nullptr : settings_.listenAddress.c_str(),
                                port.c_str(), &hints, &results);
  if (error != 0) {
    zorvix::zlog(LOG_ERR, "server: %s\n", gai_strerror(error));
    return false;
  }
  // The first result that both binds and listens is kept; a failed one is closed and the next is
  // tried.
  for (addrinfo* a = results; a != nullptr && listener_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
      zorvix::zlog(LOG_ERR, "server bind %s\n", std::strerror(errno));
      ::close(fd);
      continue;
    }
    listener_ = fd;
  }
  freeaddrinfo(results);
  if (listener_ < 0) {
    zorvix::zlog(LOG_ERR, "server: failed to bind\n");
    return false;
  }
  // Asks the socket for its port, since a configured port of 0 lets the system choose one.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
  boundPort_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  zorvix::zlog(LOG_INFO, "PassthroughServer listening on port %d\n", boundPort_);
  // Set before the thread starts, or its loop could end at once.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

// Asked anew for each reply, so a renamed frame shows in the next one; without a callback the name
// is empty.
std::string PassthroughServer::frameName() const { return settings_.frameName ? settings_.frameName() : ""; }

size_t PassthroughServer::clientCount() const {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  return clients_.size();
}

std::vector<std::string> PassthroughServer::clientNames() const {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  std::vector<std::string> names;
  for (const Entry& entry : clients_) {
    // Connections that have not logged in yet have no name to show.
    if (entry->welcomed()) names.push_back(entry->clientName());
  }
  return names;
}

// Takes no lock itself: the caller holds clientsMutex_, which is not recursive.
size_t PassthroughServer::welcomedCount(bool controlSoftwareOnly) const {
  size_t n = 0;
  for (const Entry& entry : clients_) {
    n += entry->welcomed() && (!controlSoftwareOnly || entry->controlSoftware()) ? 1 : 0;
  }
  return n;
}

void PassthroughServer::run() {
  std::vector<pollfd> fds;
  std::vector<IPSServerConnection*> polled;
  while (running_) {
    // Rebuilt each round with the pipe at 0 and the listener at 1, so the client at index i of the
    // polled list has its result at i + 2.
    fds.assign({{pipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
    polled.clear();
    for (const Entry& entry : clients_) {  // only this thread changes the list
      fds.push_back({entry->socket(), POLLIN, 0});
      polled.push_back(entry.get());
    }
    // The timeout makes the heartbeat check run even when no socket has traffic.
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(settings_.checkPeriod.count()));
    if (n < 0 && errno != EINTR) zorvix::zlog(LOG_ERR, "server select: %s\n", std::strerror(errno));
    if (n > 0) {
      if (fds[0].revents != 0) {
        char byte;
        while (::read(pipe_[0], &byte, 1) > 0) {
        }
        // Goes straight back to the loop condition, which is how the destructor's byte ends the
        // thread.
        continue;
      }
      // A connection accepted here is not in this round's polled list; its bytes are read from the
      // next round on.
      if (fds[1].revents != 0) accept();
      for (size_t i = 0; i < polled.size(); ++i) {
        if (fds[i + 2].revents != 0) receive(*polled[i]);
      }
    }
    checkHeartbeats();
  }
}

void PassthroughServer::accept() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (socket < 0) {
    zorvix::zlog(LOG_ERR, "server accept: %s\n", std::strerror(errno));
    return;
  }
  char address[NI_MAXHOST] = "";
  getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, address, sizeof address, nullptr, 0, NI_NUMERICHOST);
  // An empty list admits every peer. Otherwise the numeric address must equal an entry as text,
  // character for character.
  if (!settings_.allowedPeers.empty() &&
      std::find(settings_.allowedPeers.begin(), settings_.allowedPeers.end(), address) ==
          settings_.allowedPeers.end()) {
    zorvix::zlog(LOG_WARNING, "PassthroughServer: %s is not an allowed peer; closed\n", address);
    ::close(socket);
    return;
  }
  // Held from the count to the insertion, so other threads see the list either without the
  // connection or with it fully set up.
  std::lock_guard<std::mutex> lock(clientsMutex_);
  // Counts every connection, including those not yet welcomed.
  if (clients_.size() >= kMaxClients) {
    zorvix::zlog(LOG_WARNING, "PassthroughServer: %zu clients; %s closed\n", clients_.size(), address);
    ::close(socket);
    return;
  }
  const int noDelay = 1;  // small replies, each awaited: no Nagle
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  // The running number goes up with each connection and later becomes the end of the client's
  // name.
  auto entry = std::make_unique<IPSServerConnection>(socket, address, ++connectionCount_, manager_.getBusClient(),
                                                     &manager_);
  entry->setStatusCache(manager_.getStatusCache());
  entry->start();
  zorvix::zlog(LOG_INFO, "Add connection[%zu] %d from %s\n", clients_.size(), socket, address);
  clients_.push_back(std::move(entry));
}

// Takes at most 256 bytes a call; what remains in the socket makes the next poll report it again.
void PassthroughServer::receive(IPSServerConnection& entry) {
  uint8_t buffer[256];
  const ssize_t n = ::recv(entry.socket(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    login(entry, buffer, static_cast<size_t>(n));
    return;
  }
  // Nothing to read or an interrupted call is no reason to drop the client.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n == 0) {
    zorvix::zlog(LOG_INFO, "server: socket %d hung up\n", entry.socket());
  } else {
    zorvix::zlog(LOG_WARNING, "server: passThroughServerMainLoop recv[%d] recv=%zd, errstr=%s\n", entry.socket(), n,
                 std::strerror(errno));
  }
  // Reached on a hang-up and on a receive error alike, including the shutdown that follows a
  // failed send.
  remove(&entry);
}

// A welcomed client's bytes are frame data. Before that, the chunk is a login: the text before its
// first newline is the client's name, and its opening characters tell whether it is control
// software and whether it declines to push another client out.
void PassthroughServer::login(IPSServerConnection& entry, const uint8_t* bytes, size_t n) {
  if (entry.welcomed()) {
    // After draining, at most 405 bytes of an unfinished frame remain, so the 1599-byte ring has
    // room for at least 1194 more and a 256-byte chunk fits.
    entry.ring().write(bytes, n);
    handleFrames(entry);
    return;
  }
  const std::string chunk(reinterpret_cast<const char*>(bytes), n);
  std::string line;
  const size_t newline = chunk.find('\n');
  if (newline != std::string::npos) {
    line = chunk.substr(0, newline);
    while (!line.empty() && std::strchr(" \r\n\t", line.back()) != nullptr) line.pop_back();
  }
  const bool controlSoftware = chunk.compare(0, 7, kControlSoftware) == 0;
  entry.setControlSoftware(controlSoftware);
  size_t welcomed, software;
  {
    // Released before the decision is carried out, because removing a client takes the same lock.
    // The client logging in is not counted, as it is not welcomed yet.
    std::lock_guard<std::mutex> lock(clientsMutex_);
    welcomed = welcomedCount(false);
    software = welcomedCount(true);
  }
  // Ordinary clients are bound only by the overall limit and never displace anyone.
  if (!controlSoftware) {
    authorize(welcomed < kMaxClients, entry, line);
  } else if (software < kMaxControlSoftware && welcomed < kMaxClients) {
    authorize(true, entry, line);
  } else if (chunk.compare(0, 12, kNoEviction) != 0) {
    IPSServerConnection* oldest = nullptr;
    {
      std::lock_guard<std::mutex> lock(clientsMutex_);
      for (const Entry& other : clients_) {
        // Only welcomed control software can be displaced; among those, the earliest connect time
        // loses its place.
        if (!other->welcomed() || !other->controlSoftware()) continue;
        if (oldest == nullptr || other->connectTime() < oldest->connectTime()) oldest = other.get();
      }
    }
    // Happens when ordinary clients fill all the places: there is nobody to displace, so the
    // newcomer is dropped without a reply.
    if (oldest == nullptr) {
      remove(&entry);
      return;
    }
    zorvix::zlog(LOG_INFO, "Passthrough Server closing oldest connection = %x\n", oldest->socket());
    remove(oldest);
    authorize(true, entry, line);
  } else {
    authorize(false, entry, line);
  }
}

// On acceptance, the name and state are set before the change is announced, so the announcement
// carries them. A refusal only sends its text; the connection is not removed here.
void PassthroughServer::authorize(bool accept, IPSServerConnection& entry, const std::string& line) {
  const char* reply = "Too many\n";
  if (accept) {
    entry.setWelcomed(true);
    // The connection number keeps equal names apart: "panel" on connection 3 becomes "panel_3",
    // and a login without a newline becomes "_3".
    entry.setClientName(line + "_" + std::to_string(entry.number()));
    // Restarts the timeout at login, so the time spent connected beforehand does not count against
    // the client.
    entry.beat();
    entry.setAuthorised(true);
    entry.notifyChanged(true);
    reply = "Welcome\n";
  } else {
    zorvix::zlog(LOG_INFO, "Sending Too many Reponse.\n");
  }
  // Sent directly on the socket, because the connection's own send refuses a client that is not
  // authorised.
  if (!protoframework::sendAll(entry.socket(), reply, std::strlen(reply))) zorvix::zlog(LOG_ERR, "send\n");
}

// Each whole frame counts as a sign of life, even an empty one or one whose contents are later
// rejected; skipped bytes do not.
void PassthroughServer::handleFrames(IPSServerConnection& entry) {
  passthroughframes::drain(entry.ring(), [&](const passthroughframes::Found& found) {
    switch (found.kind) {
      case Kind::kKeep:
        entry.beat();
        if (found.length > 0) handleKeepFrame(found.payload, found.length, entry);
        break;
      case Kind::kPass:
        entry.beat();
        if (found.length > 0) {
          // The payload lies in the ring and is consumed after this call returns, so it must be
          // dealt with before then.
          entry.receiveBytes("PASS", reinterpret_cast<const char*>(found.payload),
                             static_cast<unsigned>(found.length));
        }
        break;
      case Kind::kHeartbeat:
        entry.beat();
        break;
      default:
        break;
    }
  });
}

// Contents that fail the length or CRC check are dropped without a reply. The type byte at 23
// directly follows the ten-byte source name at 13, to which the replies are addressed.
void PassthroughServer::handleKeepFrame(const uint8_t* payload, size_t n, IPSServerConnection& entry) {
  const int length = passthroughframes::checkKeepGDP(payload, n);
  if (length < 0) return;
  const uint8_t* requester = payload + 13;  // its source name
  switch (payload[23]) {
    case gdpdatasupport::ONLINE_REQ:
      if (entry.isConnected() && entry.sendRaw(passthroughframes::onlineResponse(requester, identity_, frameName())) != 0) {
        zorvix::zlog(LOG_ERR, "server ONLINE_RSP send:\n");
      }
      return;
    case gdpdatasupport::ONLINE_RSP:
      // Passes on just the checked frame, without any bytes that trail it in the KEE2 payload.
      entry.setDeviceInfo(GDPDeviceInfo(GDPPacket::fromFrame(payload, 32 + static_cast<size_t>(length))));
      return;
    case gdpdatasupport::GET_DATA_REQ:
      zorvix::zlog(LOG_INFO, "KEEP GET_DATA_REQ seq %d\n", 0);
      if (entry.isConnected() && entry.sendRaw(passthroughframes::dataResponse(requester, identity_, frameName())) != 0) {
        zorvix::zlog(LOG_ERR, "server ONLINE_RSP send:\n");
      }
      return;
    default:
      return;
  }
}

// Looks the pointer up before using it, so a connection that is not in the list is ignored. The
// lock is held until the entry is destroyed, which keeps the relays from sending to it meanwhile.
void PassthroughServer::remove(IPSServerConnection* entry) {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Entry& e) { return e.get() == entry; });
  if (it == clients_.end()) return;
  zorvix::zlog(LOG_INFO, "removeConnection: %d (%s)\n", entry->socket(), entry->clientName().c_str());
  // Noted before stop, which clears the welcomed flag. Only a client that was announced at login
  // is reported as deleted.
  const bool announced = entry->welcomed();
  entry->stop();
  if (announced) entry->notifyDeleted();
  clients_.erase(it);
}

// Drops at most one client a call; a second stale one goes in a later round. The lock is given up
// before the removal, which takes it again.
void PassthroughServer::checkHeartbeats() {
  const auto now = std::chrono::steady_clock::now();
  IPSServerConnection* stale = nullptr;
  {
    std::lock_guard<std::mutex> lock(clientsMutex_);
    for (const Entry& entry : clients_) {
      // A client exactly at the timeout still stays; it has to be exceeded.
      if (entry->welcomed() && now - entry->heartbeat() > settings_.heartbeatTimeout) {
        stale = entry.get();
        break;
      }
    }
  }
  if (stale == nullptr) return;
  zorvix::zlog(LOG_INFO, "PassthroughServer: client %s(%s) heartbeat timeout. Removing.\n",
               stale->getUniqueID().c_str(), stale->getName().c_str());
  remove(stale);
}

// Sends to the welcomed clients except the source, which would otherwise get its own packet back.
void PassthroughServer::relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (const Entry& entry : clients_) {
    if (entry.get() != &source && entry->welcomed()) entry->relayGDPPacket(source, packet);
  }
}

// Sends through each client's own packet method, which frames it for that link; the source is left
// out here too.
void PassthroughServer::relayQZPacket(QZConnectionPoint& source, const QZPacket& packet) {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (const Entry& entry : clients_) {
    if (entry.get() != &source && entry->welcomed()) entry->sendPacket(packet);
  }
}

// Each welcomed client's point handles the same message object in turn, in the order they
// connected.
void PassthroughServer::forwardRouteMessage(TolkInternalMessage& message) {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (const Entry& entry : clients_) {
    if (entry->welcomed()) entry->handleRouteMessage(message);
  }
}

// Announces the welcomed clients again, whether or not anything about them has changed.
void PassthroughServer::notifyClients() {
  std::lock_guard<std::mutex> lock(clientsMutex_);
  for (const Entry& entry : clients_) {
    if (entry->welcomed()) entry->notifyChanged(true);
  }
}
