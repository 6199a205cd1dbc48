/*
 * Keeps one greeted TCP connection to a gateway and feeds what arrives to the point's parser.
 * start makes a receive thread whose loop in run picks an address with nextServer, opens and
 * greets it in connectCurrent, then waits in waitFor for data, a tick or a byte on the control
 * pipe. Senders on other threads meet that loop in the slot table under slotsMutex_: sendBytes
 * uses the authorised socket and, on failure, only shuts it down. Stopping needs a fixed order:
 * clear running_, write to the pipe, join, then close.
 */
#include "heritaged/ips/IPSClientConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "heritaged/link/OnlineDeviceScanThread.h"
#include "platform/Log.h"
#include "protoframework/SocketSend.h"

IPSClientConnection::IPSClientConnection(ITolkInternalClient* busClient, ConnectedIPSManager* manager)
    : IPSConnectionPoint(busClient, manager) {
  // Non-blocking at both ends: start drains the pipe until a read finds nothing, and a wake-up
  // must not hang its caller when the pipe is full. Without the pipe a waiting receive thread
  // could not be told to stop, so failure ends the process.
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    zorvix::zlog(LOG_CRIT, "Error Creating PVXEBasedReceiveThread control pipe: %s\n", std::strerror(errno));
    std::abort();
  }
}

IPSClientConnection::~IPSClientConnection() {
  running_ = false;
  wakeReceiver();
  if (receiver_.joinable()) receiver_.join();
  // The scan and the routers' loads send through this class: they end before this part goes.
  stopSendingThreads();
  closeAll();
  for (int& fd : pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int IPSClientConnection::start() {
  QZConnectionPoint::start();
  if (receiver_.joinable()) return 0;
  // A wake-up left from the last stop must not end the new thread's first wait.
  char drain[16];
  while (::read(pipe_[0], drain, sizeof drain) > 0) {
  }
  running_ = true;
  receiver_ = std::thread([this] { run(); });
  return 1;
}

void IPSClientConnection::stop() {
  running_ = false;
  wakeReceiver();
  // A thread cannot join itself, so a stop that comes from within the receive thread skips the
  // join; run then ends when it next tests running_.
  if (receiver_.joinable() && receiver_.get_id() != std::this_thread::get_id()) receiver_.join();
  closeAll();
  QZConnectionPoint::stop();
}

void IPSClientConnection::notifyChanged(bool scan) {
  IPSConnectionPoint::notifyChanged(scan);
  if (scan) scanDevices();
}

void IPSClientConnection::wakeReceiver() {
  const char one = 1;
  // EAGAIN means the pipe is full of unread wake-ups, so the thread will wake anyway and nothing
  // is logged.
  if (pipe_[1] >= 0 && ::write(pipe_[1], &one, 1) != 1 && errno != EAGAIN) {
    zorvix::zlog(LOG_ERR, "server client control pipe write:%s\n", std::strerror(errno));
  }
}

std::string IPSClientConnection::currentServer() const {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  if (current_ < 0 || !slots_[current_].authorised) return "";
  return slots_[current_].text;
}

int IPSClientConnection::sendBytes(const std::vector<uint8_t>& bytes) {
  if (!isConnected()) return -1;
  // Held for the whole send: it keeps two callers' frames from mixing in the stream and keeps
  // closeAll and removeSocket from closing the descriptor meanwhile.
  std::lock_guard<std::mutex> lock(slotsMutex_);
  if (current_ < 0 || !slots_[current_].authorised || slots_[current_].socket < 0) return -1;
  const int socket = slots_[current_].socket;
  if (protoframework::sendAll(socket, bytes)) return 0;
  zorvix::zlog(LOG_ERR, "IPSClientConnection on fd=%d - error (%d): %s\n", socket, errno, std::strerror(errno));
  // The receive thread sees the hang-up and moves on; closing here could
  // hand its descriptor number to another socket under its feet.
  ::shutdown(socket, SHUT_RDWR);
  return -1;
}

std::vector<std::string> IPSClientConnection::serverAddresses() const {
  std::vector<std::string> addresses;
  // Entry i belongs to slot i, so a phy that cannot be used still adds an empty text; skipping it
  // would shift the later servers. At most kSlots entries come back, which keeps nextServer's
  // index inside slots_.
  for (size_t i = 0; i < phyCount() && i < kSlots; ++i) {
    CJSONPtr phy(phyToJSON(i));
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(phy.get(), "type");
    const cJSON* address = cJSON_GetObjectItemCaseSensitive(phy.get(), "ipAddress");
    if (!cJSON_IsString(type) || std::strcmp(type->valuestring, "tcp") != 0) {
      addresses.emplace_back();  // a phy that is not TCP: its slot stays unused
      continue;
    }
    addresses.emplace_back(cJSON_IsString(address) ? address->valuestring : "");
  }
  return addresses;
}

int IPSClientConnection::nextServer() {
  const std::vector<std::string> addresses = serverAddresses();
  std::lock_guard<std::mutex> lock(slotsMutex_);
  usable_ = 0;
  const int count = static_cast<int>(addresses.size());
  // The phy list can be shorter than at the last call. With current_ 3 and two addresses left, the
  // search starts over at slot 0.
  if (current_ >= count) {
    zorvix::zlog(LOG_ERR, "PVXEBasedReceiveThread::get_next_server out of range: %d\n", current_);
    current_ = -1;
  }
  // Starts after the server last used and wraps, with that server itself as the final attempt:
  // with three addresses and current_ 1 the order is 2, 0, 1. A lone valid address is thus chosen
  // again.
  for (int attempt = 0; attempt < count; ++attempt) {
    current_ = (current_ + 1) % count;
    Slot& slot = slots_[current_];
    slot.text = addresses[current_];
    slot.address = sockaddr_in{};
    slot.address.sin_family = AF_INET;
    slot.address.sin_port = htons(static_cast<uint16_t>(port_.load()));
    slot.addressValid = false;
    if (slot.text.empty() || inet_pton(AF_INET, slot.text.c_str(), &slot.address.sin_addr) != 1) {
      zorvix::zlog(LOG_INFO, "conn[%d] %s\n", current_, slot.text.c_str());
      zorvix::zlog(LOG_ERR, "client: server address error: %s\n", slot.text.c_str());
      continue;
    }
    zorvix::zlog(LOG_INFO, "found next server[%d] %s\n", current_, slot.text.c_str());
    slot.addressValid = true;
    usable_ = 1;
    return 0;
  }
  return -1;
}

void IPSClientConnection::closeAll() {
  std::lock_guard<std::mutex> lock(slotsMutex_);
  for (Slot& slot : slots_) {
    if (slot.socket >= 0) ::close(slot.socket);
    slot.socket = -1;
    slot.authorised = false;
    slot.tcpConnected = false;
  }
}

void IPSClientConnection::removeSocket(int socket) {
  if (socket < 0) return;
  bool anyAuthorised = false;
  {
    // The descriptor is closed under the lock that sendBytes holds while sending, and its slot is
    // cleared with it, so no sender can pick up a number the system has given to another socket.
    std::lock_guard<std::mutex> lock(slotsMutex_);
    for (size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      if (slot.socket == socket) {
        zorvix::zlog(LOG_INFO, "client: closed socket %d conn[%zu] %s\n", socket, i, slot.text.c_str());
        slot.socket = -1;
        slot.authorised = false;
        slot.tcpConnected = false;
      }
      anyAuthorised = anyAuthorised || slot.authorised;
    }
    ::close(socket);
  }
  // Outside the lock: slotsMutex_ is not recursive, and code reached from setConnected could come
  // back to sendBytes or currentServer.
  if (!anyAuthorised) setConnected(false);
}

IPSClientConnection::Wait IPSClientConnection::waitFor(int fd, bool write, int64_t timeoutMs) {
  // The pipe is tested first, so a wake-up wins over data. With fd -1 the pipe alone is polled,
  // which makes the call an interruptible sleep of timeoutMs.
  pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}};
  const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
  if (n < 0) return errno == EINTR ? Wait::kTimeout : Wait::kError;
  if (n == 0) return Wait::kTimeout;
  if (fds[0].revents != 0) {
    char byte = 0;
    if (::read(pipe_[0], &byte, 1) < 0) {
      zorvix::zlog(LOG_ERR, "client: control pipe read: %s\n", std::strerror(errno));
    } else if (byte == 1) {
      zorvix::zlog(LOG_INFO, "client: woken by control pipe\n");
    }
    return Wait::kWoken;
  }
  return Wait::kReady;
}

// Gives 0 for a welcome, -1 for a failed or silent exchange, -2 for a refusal and -3 when the
// control pipe broke in. connectCurrent drops the socket for every value but 0.
int IPSClientConnection::authorize(int socket) {
  if (!protoframework::sendAll(socket, kGreeting, std::strlen(kGreeting))) return -1;
  const Wait wait = waitFor(socket, false, handshakeMs_.load());
  if (wait == Wait::kWoken) return -3;
  if (wait != Wait::kReady) {
    zorvix::zlog(LOG_ERR, "client: no answer to the greeting\n");
    return -1;
  }
  char answer[20] = {};
  const ssize_t n = ::recv(socket, answer, 19, 0);
  if (n <= 0) {
    zorvix::zlog(LOG_ERR, "client: 0 bytes read: %s\n", n < 0 ? std::strerror(errno) : "");
    return -1;
  }
  // The n bytes read must match and n may not pass the 8 of kWelcome: "Wel" is accepted,
  // "Welcome\nback" (12) is not. The length test is needed because strncmp stops at a NUL, so
  // "Welcome\n" followed by NUL bytes would compare equal.
  if (std::strncmp(answer, kWelcome, static_cast<size_t>(n)) != 0 || static_cast<size_t>(n) > std::strlen(kWelcome)) {
    zorvix::zlog(LOG_NOTICE, "client: server refused connection: %s %d\n", answer, socket);
    return -2;
  }
  zorvix::zlog(LOG_INFO, "client: server connected %d\n", socket);
  return 0;
}

// false when the control pipe woke the thread.
bool IPSClientConnection::connectCurrent() {
  sockaddr_in address{};
  std::string text;
  {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    if (current_ < 0 || !slots_[current_].addressValid) return true;
    address = slots_[current_].address;
    text = slots_[current_].text;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    zorvix::zlog(LOG_ERR, "client: socket: %s\n", std::strerror(errno));
    return true;
  }
  zorvix::zlog(LOG_INFO, "client: tcp connecting conn %s\n", text.c_str());
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && errno == EINPROGRESS) {
    const Wait wait = waitFor(fd, true, handshakeMs_.load());
    if (wait == Wait::kWoken) {
      ::close(fd);
      return false;
    }
    // Kept when the wait did not end ready; otherwise SO_ERROR replaces it with the connect's real
    // outcome, 0 for success. It goes to errno for the log line below.
    int error = ETIMEDOUT;
    socklen_t length = sizeof error;
    if (wait == Wait::kReady) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    errno = error;
    result = error == 0 ? 0 : -1;
  }
  if (result != 0) {
    zorvix::zlog(LOG_ERR, "client: connect error:%s\n", std::strerror(errno));
    ::close(fd);
    return true;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  zorvix::zlog(LOG_INFO, "client: tcp connected ok socket %d conn %s\n", fd, text.c_str());
  zorvix::zlog(LOG_INFO, "client: authorizing conn %s\n", text.c_str());
  const int answer = authorize(fd);
  {
    std::lock_guard<std::mutex> lock(slotsMutex_);
    // current_ is still the slot copied above, as nextServer changes it and runs on this thread
    // alone. The socket is stored even when the greeting failed, so removeSocket finds the slot to
    // clear.
    Slot& slot = slots_[current_];
    slot.socket = fd;
    slot.tcpConnected = true;
    slot.authorised = answer == 0;
  }
  if (answer == 0) {
    setConnected(true);
    return true;
  }
  removeSocket(fd);
  if (answer == -3) return false;
  nextServer();
  return true;
}

void IPSClientConnection::run() {
  while (running_) {
    closeAll();
    int idle = 0;
    bool probe = false;
    nextServer();
    while (running_) {
      int socket = -1;
      bool haveServer = false;
      {
        std::lock_guard<std::mutex> lock(slotsMutex_);
        haveServer = usable_ > 0;
        if (current_ >= 0 && slots_[current_].authorised) socket = slots_[current_].socket;
      }
      if (!haveServer) {
        zorvix::zlog(LOG_INFO, "client: no valid server ips configured\n");
        if (waitFor(-1, false, tickMs_.load()) == Wait::kWoken) break;
        continue;
      }
      if (socket < 0) {
        if (!connectCurrent()) break;
        // connectCurrent also returns true after a failed attempt. socket is then still -1 and the
        // wait below lasts one tick on the pipe alone, which spaces out the attempts.
        std::lock_guard<std::mutex> lock(slotsMutex_);
        if (current_ >= 0 && slots_[current_].authorised) socket = slots_[current_].socket;
      }
      const Wait wait = waitFor(socket, false, tickMs_.load());
      if (wait == Wait::kWoken) break;
      if (wait == Wait::kError) {
        zorvix::zlog(LOG_ERR, "client: select: %s\n", std::strerror(errno));
        break;
      }
      if (wait == Wait::kTimeout) {
        if (++idle < kSilentTicks) continue;
        idle = 0;
        if (!probe) {
          if (socket < 0) continue;
          probe = true;
          // No lock may be held here, as sendBytes takes slotsMutex_. The result is not needed: a
          // send that fails on the socket shuts it down, and the next recv shows the end.
          sendPacketFramed(OnlineDeviceScanThread::onlineRequest(), ipsframe::kKeep);
          continue;
        }
        probe = false;
        std::string text;
        {
          std::lock_guard<std::mutex> lock(slotsMutex_);
          if (current_ >= 0) text = slots_[current_].text;
        }
        removeSocket(socket);
        zorvix::zlog(LOG_INFO, "client: server conn %s timed out\n", text.c_str());
        nextServer();
        continue;
      }
      char buffer[300];
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      if (n > 0) {
        idle = 0;
        probe = false;
        receiveBytes("PVXE", buffer, static_cast<unsigned>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n == 0) {
        zorvix::zlog(LOG_INFO, "client: socket %d hung up\n", socket);
      } else {
        zorvix::zlog(LOG_ERR, "client: recv: %s\n", std::strerror(errno));
      }
      removeSocket(socket);
      idle = 0;
      probe = false;
      nextServer();
    }
  }
  zorvix::zlog(LOG_DEBUG, " PVXEBasedReceiveThread::InternalThreadEntry() Ended\n");
}
