#include "bushub/TolkaServerThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/log/RollingLog.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PredecessorWait.h"

using zorvix::zlog;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kRecvBufferSize = 100000;
constexpr const char* kQueueStatsFile = "/tmp/dispatcherQStat";
// Bytes of one read's deliveries that this thread writes itself. A request
// and its answers fit many times over; a flood to many receivers goes to
// their sender threads, which write in parallel while this thread reads on.
constexpr size_t kDirectWriteBudget = 32 * 1024;

// Set on the server thread while it handles one read of a client's bytes:
// every receiver that the read's messages went to is written once when the
// read has been handled (by this thread when its sender is idle), rather than
// woken once per message.
thread_local std::vector<TolkInternalSenderThread*>* tlsReadDeliveries = nullptr;

std::string headerLine(const TolkInternalMessage& message) {
  std::string line = message.header.toString();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace

TolkaServerThread::TolkaServerThread(DispatcherSettings settings, RollingLog* packetLog)
    : MyThreadClass("TolkaServer"),
      settings_(std::move(settings)),
      packetLog_(packetLog),
      nextStats_(Clock::now() + std::chrono::seconds(2)),
      recvBuffer_(kRecvBufferSize) {
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
}

TolkaServerThread::~TolkaServerThread() {
  reaper_.stop();
  std::vector<std::unique_ptr<TolkInternalConnection>> doomed;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    doomed.swap(connections_);
  }
  doomed.clear();
  retired_.clear();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
  }
}

void TolkaServerThread::end() {
  MyThreadClass::end();
  if (wakeFds_[1] >= 0) {
    const char byte = 0;
    (void)!::write(wakeFds_[1], &byte, 1);
  }
}

void TolkaServerThread::listenOrExit() {
  if (listenFd_ >= 0) return;
  const std::string port = std::to_string(settings_.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const char* host = settings_.listenAddress.empty() ? nullptr : settings_.listenAddress.c_str();
  const int rv = ::getaddrinfo(host, port.c_str(), &hints, &list);
  if (rv != 0) {
    fprintf(stderr, "selectserver: %s\n", gai_strerror(rv));
    exit(1);
  }
  // A bushub started again at once may find its predecessor still closing
  // the port.
  const int fd = zorvix::bindFirstFree(list, "bushub");
  if (fd >= 0) {
    // A burst of clients must be accepted or refused, not left waiting in a
    // full backlog.
    if (::listen(fd, SOMAXCONN) < 0) {
      perror("listen");
      exit(3);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);  // accept until the queue is empty
    listenFd_ = fd;
  }
  ::freeaddrinfo(list);
  if (listenFd_ < 0) {
    fprintf(stderr, "selectserver: failed to bind\n");
    exit(2);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    boundPort_ = ntohs(bound.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  printf("TolkaServer listening on port %d\n", boundPort_);
  fflush(stdout);
}

void TolkaServerThread::InternalThreadEntry() {
  runLoop();
  ended_.store(true);
}

void TolkaServerThread::watch(int fd, void* tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = tag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    zlog(LOG_ERR, "TolkaServerThread: cannot watch fd %d: %s\n", fd, strerror(errno));
  }
}

void TolkaServerThread::runLoop() {
  listenOrExit();
  if (epollFd_ < 0) {
    perror("TolkaServerThread epoll_create1");
    zlog(LOG_CRIT, "TolkaServerThread: no epoll instance: EXIT\n");
    exit(3);
  }
  // The listening socket and the wake pipe are told from the connections by
  // their tags; a connection's tag is the connection itself.
  watch(listenFd_, &listenFd_);
  if (wakeFds_[0] >= 0) watch(wakeFds_[0], &wakeFds_[0]);
  reaper_.run();
  std::vector<epoll_event> events(kMaxEvents);
  std::vector<TolkInternalConnection*> readable;
  std::vector<TolkInternalConnection*> removals;
  while (isRunning()) {
    // Nothing of the last pass names a connection any more.
    releaseRetired();
    // Only this thread changes the list, so it reads it without the lock.
    removals.clear();
    for (auto& c : connections_) {
      if (c->isFinished()) removals.push_back(c.get());
    }
    if (!removals.empty()) {
      for (auto* c : removals) removeConnection(c);
      continue;
    }

    // Level-triggered: a client with bytes left after its read allowance is
    // reported again by the next wait.
    const int ready = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(settings_.tick.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      perror("TolkaServerThread::InternalThreadEntry() epoll_wait");
      zlog(LOG_CRIT, "TolkaServerThread::InternalThreadEntry()  EXIT with epoll_wait errorno=%d", error);
      exit(error);
    }
    if (ready == 0) {
      housekeeping();
      continue;
    }
    bool accept = false;
    readable.clear();
    for (int i = 0; i < ready; ++i) {
      void* tag = events[static_cast<size_t>(i)].data.ptr;
      if (tag == &wakeFds_[0]) {
        char drain[64];
        while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
        }
      } else if (tag == &listenFd_) {
        accept = true;
      } else {
        readable.push_back(static_cast<TolkInternalConnection*>(tag));
      }
    }
    if (accept) acceptClients();

    if (!serviceConnections(readable, removals)) return;
    for (auto* c : removals) removeConnection(c);
    housekeeping();
  }
}

std::vector<TolkInternalSenderThread*>* TolkaServerThread::readDeliveries() { return tlsReadDeliveries; }

bool TolkaServerThread::serviceConnections(const std::vector<TolkInternalConnection*>& readable,
                                           std::vector<TolkInternalConnection*>& removals) {
  for (auto* c : readable) {
    // Closed in this pass (to make room for a newcomer): its bytes are no
    // longer anyone's.
    if (c->isUnlisted()) continue;
    const ssize_t n = ::recv(c->fd(), recvBuffer_.data(), c->readAllowance(recvBuffer_.size()), MSG_DONTWAIT);
    if (n > 0) {
      tlsReadDeliveries = &deliveries_;
      const bool keep = c->receive(recvBuffer_.data(), static_cast<size_t>(n));
      tlsReadDeliveries = nullptr;
      // Only this thread removes connections, so every receiver is alive.
      size_t budget = kDirectWriteBudget;
      for (auto* sender : deliveries_) sender->writeNowOrWake(budget);
      deliveries_.clear();
      if (!keep) removals.push_back(c);
    } else if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      zlog(LOG_INFO, "Dispatcher fd(%d) receive error: %s\n", c->fd(), strerror(errno));
      removals.push_back(c);
    } else {
      zlog(LOG_INFO, "Dispatcher socket %d hung up\n", c->fd());
      if (settings_.profile) {
        zlog(LOG_CRIT, "Profile Mode. Finished Run on Disconnect Event.\n");
        return false;
      }
      removals.push_back(c);
    }
  }
  return true;
}

void TolkaServerThread::housekeeping() {
  checkTimeouts();
  if (settings_.queueStats) writeQueueStats();
}

void TolkaServerThread::acceptClients() {
  while (true) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("accept");
      return;
    }
    admitClient(fd, address);
  }
}

void TolkaServerThread::admitClient(int fd, const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  }
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  const std::string uniqueID = "TLKNative" + std::to_string(uniqueCounter_++);
  if (addConnection(fd, text, uniqueID) == 0) {
    printTimestamp();
    printf("TolkaServerThread: Blocking connection from %s\n", text);
    zlog(LOG_WARNING, "TolkaServerThread: Blocking connection from %s\n", text);
    if (::close(fd) != 0) {
      perror("Error closing TolkaServerThread connection");
      zlog(LOG_ERR, "Error closing TolkaServerThread connection: %m\n");
    }
  }
}

int TolkaServerThread::addConnection(int fd, const std::string& peerAddress,
                                     const std::string& uniqueID) {
  // A daemon that restarts must always get back on the bus: at the cap, the
  // oldest connection that has not logged in makes room. Clients that have
  // logged in are never closed for it; when every place is theirs, the new
  // one is refused.
  if (TolkInternalConnection* idle = oldestNotLoggedInAtCap()) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - idle->createdAt());
    char line[256];
    std::snprintf(line, sizeof line,
                  "TolkaServerThread: %zu connections; closing %s from %s, not logged in after %llds, for a new one "
                  "from %s\n",
                  settings_.maxConnections, idle->getUniqueID().c_str(), idle->peerAddress().c_str(),
                  static_cast<long long>(age.count()), peerAddress.c_str());
    printTimestamp();
    fputs(line, stdout);
    zlog(LOG_WARNING, "%s", line);
    removeConnection(idle);
  }
  TolkInternalConnection* added = nullptr;
  size_t listed = 0;
  {
    std::unique_lock<std::mutex> lock(listLock_);
    // Descriptors are closed only after their connection is unlisted, so a
    // new socket never shares its number with a listed connection.
    if (connections_.size() >= settings_.maxConnections) return 0;
    try {
      connections_.push_back(std::make_unique<TolkInternalConnection>(this, fd, uniqueID, peerAddress));
    } catch (const std::exception& e) {
      zlog(LOG_ERR, "%s\n", e.what());
      return 0;
    }
    added = connections_.back().get();
    listed = connections_.size();
  }
  watch(fd, added);
  printf("Added new connection:[%zu] %d from %s\n", listed, fd, peerAddress.c_str());
  zlog(LOG_INFO, "Added new connection:[%zu] %d from %s\n", listed, fd, peerAddress.c_str());
  cJSON* welcome = cJSON_CreateObject();
  cJSON_AddStringToObject(welcome, "name", "TolkaServer");
  cJSON_AddStringToObject(welcome, "version", "0.0");
  added->send(NOTMessage("system.connection", "welcome", welcome));
  return static_cast<int>(listed);
}

TolkInternalConnection* TolkaServerThread::oldestNotLoggedInAtCap() {
  // Only this thread changes the list, so it reads it without the lock.
  if (connections_.size() < settings_.maxConnections) return nullptr;
  // The list is in the order of acceptance: the first found is the oldest.
  for (auto& c : connections_) {
    if (!c->isLoggedIn()) return c.get();
  }
  return nullptr;
}

void TolkaServerThread::removeConnection(TolkInternalConnection* connection) {
  if (connection->isUnlisted()) return;
  connection->markUnlisted();
  // Unwatched before the reaper closes the descriptor, whose number a new
  // client may then get.
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection->fd(), nullptr);
  connection->setActive(false);
  NOTMessage system("system", "connection", connection->toJSON());
  forwardMessage(connection, system);
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToArray(cJSON_AddArrayToObject(param, "serverConnectionPoint"),
                       connection->toConnectionPointJSON());
  NOTMessage device("device", "paramDelete", param);
  forwardMessage(connection, device);

  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].get() != connection) continue;
      zlog(LOG_INFO, "TolkaServerThread Connection remove:[%zu] fd=%d, connections.size=%zu\n", i,
           connection->fd(), connections_.size());
      retired_.push_back(std::move(connections_[i]));
      connections_.erase(connections_.begin() + static_cast<long>(i));
      break;
    }
  }
}

void TolkaServerThread::releaseRetired() {
  // Destroyed off this thread: waiting for a sender must not hold up routing.
  for (auto& c : retired_) reaper_.reap(std::move(c));
  retired_.clear();
}

void TolkaServerThread::checkTimeouts() {
  const auto now = Clock::now();
  std::vector<TolkInternalConnection*> expired;
  for (auto& c : connections_) {
    if (c->isLoggedIn()) {
      if (TolkInternalConnection::isTimeoutExemptId(c->connID()) || !c->isConnected()) continue;
      const auto silent = now - c->lastReceive();
      if (silent <= settings_.silenceTimeout) continue;
      zlog(LOG_INFO, "TolkaServerThread: client %s heartbeat timeout. Removing.\n", c->getName().c_str());
      printf("TolkaServerThread: client %s heartbeat timeout (%lds). Removing.\n", c->getName().c_str(),
             static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(silent).count()));
    } else {
      const auto age = now - c->createdAt();
      if (age <= settings_.loginTimeout) continue;
      zlog(LOG_INFO, "TolkaServerThread: client %s login timeout. Removing.\n", c->getName().c_str());
      printf("TolkaServerThread: client %s login timeout (%lds). Removing.\n", c->getName().c_str(),
             static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(age).count()));
    }
    expired.push_back(c.get());
  }
  for (auto* c : expired) removeConnection(c);
}

int TolkaServerThread::forwardMessage(TolkInternalConnection* sender, TolkInternalMessage& message) {
  const std::string text = message.toString();
  if (text.empty()) return 0;
  return forwardMessage(sender, message, text);
}

int TolkaServerThread::forwardMessage(TolkInternalConnection* sender, TolkInternalMessage& message,
                                      const std::string& text) {
  const std::string& path = message.header.path;
  const int32_t dst = message.header.dst;
  const bool isNot = message.header.verb == VERB_NOT;
  SharedFrame frame;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (auto& c : connections_) {
      if (c.get() == sender) continue;
      if (!c->isLoggedIn()) {
        // Once per connection: idle clients that never log in must not cost
        // every routed message a line.
        if (c->firstUnauthenticatedSkip()) {
          printf("Not authenticated.(fd=%d) %s\n", c->fd(), headerLine(message).c_str());
        }
        continue;
      }
      bool deliver = c->accepts(path, dst);
      if (!deliver && isNot && isInIdList(settings_.notificationBypass, c->connID())) {
        printf("MV OVERRIDE. %s %s\n", c->getName().c_str(), headerLine(message).c_str());
        deliver = true;
      }
      if (!deliver) continue;
      if (!frame) frame = std::make_shared<const std::string>(frameMessage(text));
      c->queueFrame(frame);
    }
  }
  return peers_ ? peers_->forwardMasterToPeers(sender, message) : 0;
}

void TolkaServerThread::scheduleMessage(TolkInternalConnection* connection, TolkInternalMessage& message,
                                        const std::string& text) {
  if (scheduler_) {
    scheduler_->add(message);
    return;
  }
  zlog(LOG_WARNING, "Dispatcher: no scheduler; timed message from %s routed now\n",
       connection ? connection->getName().c_str() : "");
  forwardMessage(connection, message, text);
}

void TolkaServerThread::writeQueueStats() {
  const auto now = Clock::now();
  if (now < nextStats_) return;
  nextStats_ = now + settings_.queueStatsPeriod;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (auto& c : connections_) {
      text += c->getName() + "\t\tdepth=" + std::to_string(c->sender().depth()) +
              "\ttotal=" + std::to_string(c->sender().total()) + "\tdropped=" + std::to_string(c->sender().dropped()) +
              "\tdroppedBytes=" + std::to_string(c->sender().droppedBytes()) + "\n";
    }
  }
  const std::string path = zorvix::rootedPath(kQueueStatsFile);
  zorvix::FileWriteOptions options;
  options.mode = 0640;
  options.sync = false;  // a snapshot rewritten every period
  if (zorvix::writeWholeFile(path, text, options) == zorvix::FileWrite::kOpenFailed) {
    zlog(LOG_ERR, "Error - couldn't open file %s for writing\n", path.c_str());
  }
}

cJSON* TolkaServerThread::connectionsToJSON() {
  cJSON* list = cJSON_CreateArray();
  std::lock_guard<std::mutex> lock(listLock_);
  for (auto& c : connections_) cJSON_AddItemToArray(list, c->toJSON());
  return list;
}

cJSON* TolkaServerThread::connectionPointsToJSON() {
  cJSON* list = cJSON_CreateArray();
  std::lock_guard<std::mutex> lock(listLock_);
  for (auto& c : connections_) cJSON_AddItemToArray(list, c->toConnectionPointJSON());
  return list;
}

size_t TolkaServerThread::connectionCount() {
  std::lock_guard<std::mutex> lock(listLock_);
  return connections_.size();
}
