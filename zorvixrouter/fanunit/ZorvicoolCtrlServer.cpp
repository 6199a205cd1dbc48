/*
 * Serves fan units over TCP with two threads that wait in poll() and are woken through eventfds.
 * The connection thread accepts sockets and puts them in a locked queue; the data thread moves
 * them into its own map, sends the speed and reads the answers. A new speed is stored under a lock
 * before the data thread is woken, and that thread reads the latest value when it sends. Stopping
 * signals each thread's own kill descriptor and joins it, the data thread first.
 */
#include "zorvixrouter/fanunit/ZorvicoolCtrlServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"
#include "platform/PredecessorWait.h"

namespace zorvix::fanunit {

namespace {

// Positions in the data thread's poll set. They must match the order in which that set is
// initialised, with the units following from kFirstUnit on.
enum : size_t { kKill = 0, kNewFanSpeed = 1, kNewClient = 2, kFirstUnit = 3 };
// The same for the two entries of the connection thread's set.
enum : size_t { kConnKill = 0, kListener = 1 };
constexpr short kEvents = POLLIN | POLLPRI;
constexpr size_t kChunk = 256;

// An eventfd takes exactly eight bytes and adds them to its counter; the descriptor stays readable
// until the counter is read.
void signalFd(int fd) {
  const uint64_t one = 1;
  if (::write(fd, &one, sizeof one) != sizeof one) zlog(LOG_WARNING, "ZorvicoolCtrlServer: eventfd write: %s\n", std::strerror(errno));
}

// Reading returns the whole counter and sets it to 0, so several signals collapse into one
// wake-up. The eventfds are blocking, so this is called only after poll() has reported POLLIN.
ssize_t clearFd(int fd) {
  uint64_t value = 0;
  return ::read(fd, &value, sizeof value);
}

// Takes the descriptor by reference and leaves -1 in it, so a second call on the same member does
// nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A peer of another address family gives an empty text.
std::string peerText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

std::string fanSpeedMessage(unsigned speed) {
  char message[16] = {};
  // The longest line, "fan_speed:100\r\n", has 15 characters and just fits with its terminator;
  // this is why the speed is capped here too.
  std::snprintf(message, sizeof message, "fan_speed:%u\r\n", speed > 100 ? 100u : speed);
  // The length is given so that the zero bytes are kept: speed 5 makes 13 characters and 3 zeros.
  return std::string(message, sizeof message);
}

FanUnitReply judgeFanUnitReply(std::string_view chunk) {
  // The accepting words are looked for first, so a chunk holding both "ACK" and "NAK" counts as
  // accepted.
  if (chunk.find("Zorvicool") != std::string_view::npos || chunk.find("ACK") != std::string_view::npos)
    return FanUnitReply::kAccepted;
  if (chunk.find("NAK") != std::string_view::npos) return FanUnitReply::kRefused;
  return FanUnitReply::kUnexpected;
}

ZorvicoolCtrlServer::ZorvicoolCtrlServer(FanUnitSettings settings) : settings_(std::move(settings)) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(settings_.port);
  // With AI_PASSIVE a null node makes getaddrinfo() return the wildcard address.
  const char* node = settings_.listenAddress.empty() ? nullptr : settings_.listenAddress.c_str();
  if (const int rc = ::getaddrinfo(node, service.c_str(), &hints, &list); rc != 0) {
    zlog(LOG_ERR, "ZorvicoolCtrlServer: getaddrinfo failed: %s\n", ::gai_strerror(rc));
    throw FanUnitStartError(std::string("ZorvicoolCtrlServer: getaddrinfo failed: ") + ::gai_strerror(rc), 1);
  }
  // zorvixrouter started again at once may find its predecessor still
  // closing the port.
  listener_ = zorvix::bindFirstFree(list, "ZorvicoolCtrlServer");
  // Kept at once, because freeing the list may overwrite errno before the message is built.
  const int bindErrno = errno;
  ::freeaddrinfo(list);
  if (listener_ < 0) {
    const std::string text = std::string("ZorvicoolCtrlServer: failed to bind:") + std::strerror(bindErrno);
    zlog(LOG_ERR, "%s\n", text.c_str());
    throw FanUnitStartError(text, 2);
  }
  if (::listen(listener_, 10) != 0) {
    const std::string text = std::string("ZorvicoolCtrlServer: listen:") + std::strerror(errno);
    zlog(LOG_ERR, "%s\n", text.c_str());
    // A constructor that throws gets no destructor call, so what is open must be closed here; the
    // eventfd failure below does the same.
    closeFd(listener_);
    throw FanUnitStartError(text, 3);
  }
  // Asking the socket gives the real port when settings_.port is 0. The port arrives in network
  // byte order, hence ntohs().
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  connectionKill_ = ::eventfd(0, EFD_CLOEXEC);
  dataKill_ = ::eventfd(0, EFD_CLOEXEC);
  newFanSpeed_ = ::eventfd(1, EFD_CLOEXEC);  // the first send right after the start
  newClient_ = ::eventfd(0, EFD_CLOEXEC);
  if (connectionKill_ < 0 || dataKill_ < 0 || newFanSpeed_ < 0 || newClient_ < 0) {
    const std::string text = std::string("ZorvicoolCtrlServer: eventfd:") + std::strerror(errno);
    for (int* fd : {&listener_, &connectionKill_, &dataKill_, &newFanSpeed_, &newClient_}) closeFd(*fd);
    throw FanUnitStartError(text, 1);
  }
}

ZorvicoolCtrlServer::~ZorvicoolCtrlServer() {
  // The threads close their own descriptors as they end and leave -1 behind, so the loop below
  // must run after they are joined.
  Stop();
  // Descriptors of threads that never ran.
  for (int* fd : {&listener_, &connectionKill_, &dataKill_, &newFanSpeed_, &newClient_}) closeFd(*fd);
}

bool ZorvicoolCtrlServer::Start() {
  zlog(LOG_INFO, "ZorvicoolCtrlServer -> Starting threads\n");
  if (stopped_) return false;
  try {
    // The joinable() tests let a repeated call start only the thread that is absent. If the second
    // thread cannot be created, the first keeps running until Stop().
    if (!connectionThread_.joinable()) connectionThread_ = std::thread([this] { connectionThreadEntry(); });
    if (!dataThread_.joinable()) dataThread_ = std::thread([this] { dataTransferThreadEntry(); });
  } catch (const std::exception& e) {
    zlog(LOG_ERR, "ZorvicoolCtrlServer::Start() Exception %s\n", e.what());
    return false;
  }
  return connectionThread_.joinable() && dataThread_.joinable();
}

void ZorvicoolCtrlServer::Stop() {
  if (stopped_) return;
  // Set before the joins and never reset, so Start() refuses from here on and a later Stop(), such
  // as the destructor's, returns at once.
  stopped_ = true;
  zlog(LOG_INFO, "ZorvicoolCtrlServer -> Stopping threads\n");
  if (dataThread_.joinable()) {
    // The signal must come before the join: the thread may be sitting in poll() for the rest of
    // its period.
    signalFd(dataKill_);
    dataThread_.join();
  }
  if (connectionThread_.joinable()) {
    signalFd(connectionKill_);
    connectionThread_.join();
  }
}

unsigned ZorvicoolCtrlServer::GetFansSpeed() const {
  std::lock_guard<std::mutex> lock(speedLock_);
  return speed_;
}

void ZorvicoolCtrlServer::SetNewFansSpeed(unsigned speed) {
  {
    std::lock_guard<std::mutex> lock(speedLock_);
    // An equal speed returns before anything is logged or queued, so setting the same value again
    // sends no message.
    if (speed == speed_) return;
  }
  zlog(LOG_INFO, "ZorvicoolCtrlServer: SetNewFansSpeed: %d\n", int(speed));
  if (speed > 100) {
    zlog(LOG_ERR, "ZorvicoolCtrlServer: SetNewFansSpeed received an invalid speed. Not changing fans speed.\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(speedLock_);
    speed_ = speed;
  }
  // Queued only after the new value is stored; woken earlier, the data thread could send the old
  // speed.
  QueueFansSpeedUpdate();
}

void ZorvicoolCtrlServer::QueueFansSpeedUpdate() {
  // One pending wake-up is enough: the send reads the latest speed.
  pollfd probe{newFanSpeed_, kEvents, 0};
  // A zero timeout makes this a mere test of whether the eventfd is already set.
  if (::poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN)) return;
  signalFd(newFanSpeed_);
}

void ZorvicoolCtrlServer::connectionThreadEntry() {
  pollfd set[2] = {{connectionKill_, kEvents, 0}, {listener_, kEvents, 0}};
  while (true) {
    // Without a timeout, one or two ready entries are the normal results; an interrupted call
    // returns -1 and is tried again.
    const int res = ::poll(set, 2, -1);
    if (res != 1 && res != 2) {
      zlog(LOG_ERR, "ZorvicoolCtrlServer: poll:%s\n", std::strerror(errno));
      zlog(LOG_ERR, "ZorvicoolCtrlServer: revents %d %d\n", set[kConnKill].revents, set[kListener].revents);
      continue;
    }
    // Looked at before the listener, so a stop wins over a connection waiting at the same moment.
    if (set[kConnKill].revents & POLLIN) break;
    if (set[kConnKill].revents != 0) zlog(LOG_ERR, "ZorvicoolCtrlServer: exceptional condition when polling.\n");
    if (set[kListener].revents == 0) continue;
    if (!(set[kListener].revents & POLLIN)) {
      zlog(LOG_ERR, "ZorvicoolCtrlServer: exceptional condition when polling.\n");
      continue;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      zlog(LOG_ERR, "ZorvicoolCtrlServer: accept:%s\n", std::strerror(errno));
      continue;
    }
    const std::string address = peerText(peer);
    zlog(LOG_INFO, "ZorvicoolCtrlServer: client address=%s\n", address.c_str());
    // units_ also counts units still in the queue, so a burst cannot pass the limit before the
    // data thread takes them. This thread alone raises the count, so it cannot grow between the
    // test and the increment.
    if (units_.load() >= settings_.maxUnits) {
      zlog(LOG_WARNING, "ZorvicoolCtrlServer: %zu fan units served already, closing the connection from %s\n",
           settings_.maxUnits, address.c_str());
      ::close(fd);
      continue;
    }
    // Sends the 16-byte messages at once instead of letting TCP hold them back to join them with
    // later data.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    // Counted before it is queued: otherwise the data thread could take and remove the unit first
    // and bring the unsigned count below 0.
    ++units_;
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      pending_.emplace_back(fd, address);
    }
    // Signalled after the unit is in the queue, so the data thread finds it there when it wakes.
    signalFd(newClient_);
  }
  zlog(LOG_INFO, "ZorvicoolCtrlServer: killing connectionThread as requested\n");
  closeFd(connectionKill_);
  closeFd(listener_);
}

unsigned ZorvicoolCtrlServer::sendFansSpeed() {
  // Read once, so every unit in this round gets the same message; the value is returned so that
  // the caller can see whether the speed has changed since.
  const unsigned speed = GetFansSpeed();
  const std::string message = fanSpeedMessage(speed);
  for (auto& [fd, unit] : addresses_) {
    if (unit.dropped) continue;
    switch (unit.outbox.send(fd, message)) {
      case SocketOutbox::Result::kSent:
      case SocketOutbox::Result::kPending:
        break;
      case SocketOutbox::Result::kOverflow:
        zlog(LOG_WARNING, "ZorvicoolCtrlServer: client at %s left %zu bytes unread: dropping it\n",
             unit.address.c_str(), unit.outbox.waiting());
        // Only marked here. The poll set still holds this descriptor, and erasing the map entry
        // now would leave the set without its partner; the data thread's loop removes both
        // together.
        unit.dropped = true;
        break;
      case SocketOutbox::Result::kFailed:
        zlog(LOG_WARNING, "ZorvicoolCtrlServer: Unexpected value returned when writing to client at: %s\n",
             unit.address.c_str());
        zlog(LOG_ERR, "ZorvicoolCtrlServer: Err=%s\n", std::strerror(errno));
        break;
    }
  }
  return speed;
}

pollfd ZorvicoolCtrlServer::unitEntry(int fd) const {
  const auto unit = addresses_.find(fd);
  // POLLOUT is asked for only while bytes wait. An idle socket is nearly always writable and would
  // make poll() return at once, over and over.
  const bool waiting = unit != addresses_.end() && unit->second.outbox.pending();
  return {fd, short(kEvents | (waiting ? POLLOUT : 0)), 0};
}

size_t ZorvicoolCtrlServer::takePendingUnits() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  zlog(LOG_INFO, "ZorvicoolCtrlServer: %d new clients joining\n", int(pending_.size()));
  for (auto& [fd, address] : pending_) {
    zlog(LOG_INFO, "ZorvicoolCtrlServer: adding client at %s\n", address.c_str());
    addresses_.emplace(fd, Unit{address, SocketOutbox(settings_.unsentLimit)});
  }
  const size_t taken = pending_.size();
  pending_.clear();
  return taken;
}

// Errors and hang-ups are judged before any reading or writing, so a unit with such an event is
// given up even if it also has data waiting.
bool ZorvicoolCtrlServer::receiveFrom(const pollfd& unit) {
  // at() throws for an unknown descriptor, so each unit in the poll set must have its entry in
  // addresses_.
  Unit& state = addresses_.at(unit.fd);
  const std::string& address = state.address;
  if (state.dropped) return false;
  if (unit.revents & POLLNVAL) {
    zlog(LOG_ERR, "ZorvicoolCtrlServer: invalid FD when polling data -> data.fd=%d, data.revents=%d\n", unit.fd,
         unit.revents);
    zlog(LOG_ERR, "ZorvicoolCtrlServer: closed connection with client at %s\n", address.c_str());
    return false;
  }
  if (unit.revents & POLLERR) {
    zlog(LOG_ERR, "ZorvicoolCtrlServer: exceptional condition when polling data -> data.fd=%d, data.revents=%d\n",
         unit.fd, unit.revents);
    zlog(LOG_ERR, "ZorvicoolCtrlServer: closing connection with client at %s\n", address.c_str());
    return false;
  }
  if (unit.revents & (POLLHUP | POLLRDHUP)) {
    zlog(LOG_INFO, "ZorvicoolCtrlServer: client at %s hung up.\n", address.c_str());
    return false;
  }
  if ((unit.revents & POLLOUT) && state.outbox.flush(unit.fd) == SocketOutbox::Result::kFailed) {
    zlog(LOG_WARNING, "ZorvicoolCtrlServer: writing to client at %s failed: %s\n", address.c_str(),
         std::strerror(errno));
    return false;
  }
  // When only writing was possible, there is nothing to read, and recv() on this blocking socket
  // would hold up all the other units.
  if (!(unit.revents & (POLLIN | POLLPRI))) return true;
  char chunk[kChunk];
  // Takes at most 256 bytes. What is left keeps the socket readable, so the next poll() reports it
  // again and it is judged as a chunk of its own.
  const ssize_t n = ::recv(unit.fd, chunk, sizeof chunk, 0);
  if (n == 0) {
    zlog(LOG_INFO, "ZorvicoolCtrlServer: connection with client ended gracefully\n");
    return false;
  }
  if (n < 0) {
    zlog(LOG_WARNING, "ZorvicoolCtrlServer: connection with client ended with error %s\n", std::strerror(errno));
    return false;
  }
  // Only the bytes received: a chunk is no C text.
  const std::string_view text(chunk, size_t(n));
  switch (judgeFanUnitReply(text)) {
    case FanUnitReply::kAccepted:
      break;
    case FanUnitReply::kRefused:
      zlog(LOG_WARNING, "ZorvicoolCtrlServer: Zorvicool at %s did not accept our last request\n", address.c_str());
      break;
    case FanUnitReply::kUnexpected:
      zlog(LOG_WARNING, "ZorvicoolCtrlServer: Unexpected response from %s -> %.*s\n", address.c_str(),
           int(text.size()), text.data());
      break;
  }
  return true;
}

void ZorvicoolCtrlServer::dataTransferThreadEntry() {
  std::vector<pollfd> set = {{dataKill_, kEvents, 0}, {newFanSpeed_, kEvents, 0}, {newClient_, kEvents, 0}};
  // poll() takes its timeout as an int in milliseconds.
  const int period = int(settings_.period.count());
  while (true) {
    // Sends and flushes in the last pass may have filled or emptied an outbox, so the wish for
    // POLLOUT is renewed before each wait.
    for (size_t i = kFirstUnit; i < set.size(); ++i) set[i].events = unitEntry(set[i].fd).events;
    // The timeout starts anew with each call, so any event, even an answer from one unit, puts off
    // the quiet period's send.
    const int res = ::poll(set.data(), set.size(), period);
    // The quiet period's send; a unit it drops is removed below.
    if (res == 0) sendFansSpeed();
    if (res < 0 || size_t(res) > set.size()) {
      zlog(LOG_ERR, "ZorvicoolCtrlServer: res=%d errno: %s\n", res, std::strerror(errno));
      continue;
    }
    if (set[kKill].revents & POLLIN) break;
    if (set[kKill].revents != 0) zlog(LOG_ERR, "ZorvicoolCtrlServer: exceptional condition when polling.\n");
    const short speedEvents = set[kNewFanSpeed].revents;

    std::vector<int> removed;
    for (size_t i = kFirstUnit; i < set.size(); ++i) {
      // A unit dropped by the last send goes now, whether or not it stirred.
      const bool dropped = addresses_.at(set[i].fd).dropped;
      if (!dropped && (set[i].revents == 0 || receiveFrom(set[i]))) continue;
      // With POLLNVAL the descriptor is not open, so there is nothing to close.
      if (!(set[i].revents & POLLNVAL)) ::close(set[i].fd);
      removed.push_back(set[i].fd);
    }
    // This must come before new units are taken. Once closed, a descriptor number can be given to
    // the next connection; with the old entry still in the map, emplace() would ignore the new
    // unit.
    if (!removed.empty()) {
      for (const int fd : removed) {
        addresses_.erase(fd);
        // Frees a place, which the connection thread sees at its next accept.
        --units_;
      }
      std::vector<pollfd> kept(set.begin(), set.begin() + kFirstUnit);
      for (size_t i = kFirstUnit; i < set.size(); ++i) {
        if (std::find(removed.begin(), removed.end(), set[i].fd) == removed.end()) kept.push_back(set[i]);
      }
      set.swap(kept);
    }

    if (set[kNewClient].revents & POLLIN) {
      // The wake-up is cleared before the queue is taken: a unit queued in
      // between sets it again instead of waiting in the queue unserved.
      const ssize_t n = clearFd(newClient_);
      if (n < 1)
        zlog(LOG_WARNING, "ZorvicoolCtrlServer: Unexpected value when reading from NEWCLIENTIDX -> res=%d err=%s\n",
             int(n), std::strerror(errno));
      // A wake-up whose units were taken with an earlier one brings nobody:
      // the units already served get no extra message for it.
      if (takePendingUnits() > 0) {
        // The unit part is rebuilt from the map, which holds old and new units alike. The events
        // of the old ones were handled above, so nothing is lost.
        set.resize(kFirstUnit);
        for (const auto& entry : addresses_) set.push_back(unitEntry(entry.first));
        // If the speed wake-up is already set this adds nothing, and when it was reported in this
        // pass the send below reaches the new units too. Otherwise the next poll() returns at once
        // and sends.
        QueueFansSpeedUpdate();
      }
    } else if (set[kNewClient].revents != 0) {
      zlog(LOG_WARNING, "ZorvicoolCtrlServer: Unexpected condition when polling: data_master[NEWCLIENTIDX].revents=%d\n",
           set[kNewClient].revents);
    }

    // Handled last, so that units removed in this pass are gone and units that joined in it are
    // included.
    if (speedEvents & POLLIN) {
      // Suppose 40 is being sent when 60 is set: the wake-up is still set, so no new one is
      // queued. After the clear the speed reads 60, not 40, and is sent at once; a change after
      // the clear sets the wake-up again.
      const unsigned sent = sendFansSpeed();
      const ssize_t n = clearFd(newFanSpeed_);
      if (n < 1)
        zlog(LOG_WARNING, "ZorvicoolCtrlServer: Unexpected value when reading from newFanSpeedfd -> res=%d err=%s\n",
             int(n), std::strerror(errno));
      // A change made during the send found the wake-up still set and did
      // not set it again: it would be lost with the clear.
      if (GetFansSpeed() != sent) sendFansSpeed();
    } else if (speedEvents != 0) {
      zlog(LOG_WARNING,
           "ZorvicoolCtrlServer: Unexpected condition when polling: data_master[NEWFANSPEEDIDX].revents=%d\n",
           speedEvents);
    }
  }
  zlog(LOG_INFO, "ZorvicoolCtrlServer: killing dataTransferThread as requested\n");
  for (size_t i = kFirstUnit; i < set.size(); ++i) ::close(set[i].fd);
  addresses_.clear();
  for (int* fd : {&dataKill_, &newFanSpeed_, &newClient_}) closeFd(*fd);
}

}  // namespace zorvix::fanunit
