/*
 * Keeps a TCP connection to the dispatcher, logging in and sending the subscriptions again
 * whenever it comes up. The receive thread connects, reads and reconnects in receivePass(); what
 * it reads normally goes through a queue to a second thread, whose queuePass() feeds the parser,
 * and parsed messages end in deliver(). Senders from different threads meet at sendMutex_, which
 * is also held while the socket is closed, so a descriptor does not vanish under a writer. close()
 * stops the receive thread before the queue thread, and connect() can start both again.
 */
#include "common/client/TolkInternalClient.h"

#include "common/client/BusPassword.h"

#include "common/connection/ConnectionPointPhy.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"

using zorvix::zlog;

namespace {

// The send mutex is recursive: a send from inside a send (a state change
// while logging in) is fine.
using SendLock = std::lock_guard<MyMutexClass>;

// Rounds up, so that a short positive period does not become a zero wait: 1500 us gives (1500 +
// 999) / 1000 = 2 ms. Zero or less means poll returns at once, and long periods are capped at the
// largest int.
int pollTimeoutMs(std::chrono::microseconds period) {
  if (period.count() <= 0) return 0;
  auto ms = (period.count() + 999) / 1000;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

}  // namespace

// Builds {"moduleReady": {"name", "connID", "ready"}}, used both for the notice of
// setModuleReady() and for the answer of onMessage(). The inner object belongs to the returned
// tree.
CJSONPtr buildModuleReadyParam(const std::string& name, int connID, bool ready) {
  CJSONPtr param(cJSON_CreateObject());
  cJSON* inner = cJSON_AddObjectToObject(param.get(), "moduleReady");
  cJSON_AddStringToObject(inner, "name", name.c_str());
  cJSON_AddNumberToObject(inner, "connID", connID);
  cJSON_AddBoolToObject(inner, "ready", ready);
  return param;
}

// ---- threads ---------------------------------------------------------------

TolkInternalClientRxThread::TolkInternalClientRxThread(TolkInternalClient& client)
    : MyThreadClass("TolkInternalRxClient"), client_(client) {}

void TolkInternalClientRxThread::InternalThreadEntry() {
  // Kept outside the passes, so the keepalive period is measured across them and across
  // reconnects.
  auto lastKeepalive = std::chrono::steady_clock::now();
  while (isRunning()) client_.receivePass(*this, lastKeepalive);
  zlog(LOG_DEBUG, "TolkInternalRxThread exit.\n");
}

TolkInternalClientMsgQThread::TolkInternalClientMsgQThread(TolkInternalClient& client)
    : MyThreadClass("TolkInternalMsgQClient"), client_(client) {}

void TolkInternalClientMsgQThread::InternalThreadEntry() {
  // Reused from pass to pass to keep its capacity; queuePass() empties it after parsing.
  std::vector<char> batch;
  while (isRunning()) client_.queuePass(*this, batch);
}

// ---- construction ----------------------------------------------------------

TolkInternalClient::TolkInternalClient(const std::string& host, int port, const std::string& name,
                                       unsigned sendRetries)
    : host_(host), port_(port), name_(name), sendRetries_(sendRetries) {
  sendMutex_.init();
  // Non-blocking, because drainWakePipe() reads until the pipe is empty and would otherwise hang
  // there.
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    zlog(LOG_CRIT, "TolkInternalClient: cannot create control pipe: %s\n", strerror(errno));
    // poll skips negative descriptors, so waitForStop() then just waits out its period.
    wakePipe_[0] = wakePipe_[1] = -1;
  }
  parser_.setMessageCallback([this](std::vector<TolkInternalMessage> messages) { deliver(messages); });
}

TolkInternalClient::~TolkInternalClient() {
  zlog(LOG_INFO, "TolkInternalClient %s close. (fd=%d)\n", name_.c_str(), socket_.load());
  bool running;
  {
    // Released before close() is called, since close() takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    running = rxThread_ || msgQThread_;
  }
  if (running) {
    zlog(LOG_DEBUG, "~TolkInternalClient() close:%d\n", socket_.load());
    close();
  }
  // Must come before the mutex is destroyed, because closeSocket() locks it.
  closeSocket();
  pthread_mutex_destroy(&sendMutex_.mutex);
  if (wakePipe_[0] >= 0) ::close(wakePipe_[0]);
  if (wakePipe_[1] >= 0) ::close(wakePipe_[1]);
}

// ---- connecting --------------------------------------------------------------

void TolkInternalClient::setServer(const std::string& host, int port) {
  std::lock_guard<std::mutex> lock(serverMutex_);
  host_ = host;
  port_ = port;
}

// Takes over the address only when both the object's class and its type string say TCP; otherwise
// returns false and keeps the present server.
bool TolkInternalClient::setServerFromPhy(const ConnectionPointPhy& phy) {
  const auto* tcp = dynamic_cast<const TCPPhy*>(&phy);
  if (tcp == nullptr || phy.getType() != "tcp") return false;
  setServer(tcp->getIPAddress(), tcp->getPort());
  return true;
}

std::string TolkInternalClient::getHost() const {
  std::lock_guard<std::mutex> lock(serverMutex_);
  return host_;
}

int TolkInternalClient::getPort() const {
  std::lock_guard<std::mutex> lock(serverMutex_);
  return port_;
}

// Makes the first attempt on the caller's thread and returns its result. The threads start even
// when it fails, so after -1 the receive thread goes on trying.
int TolkInternalClient::connect() {
  int rc = attemptConnection();
  startThreads();
  return rc;
}

// Makes no attempt itself: the receive thread finds no connection in its first pass and makes one.
void TolkInternalClient::connectInBackground() { startThreads(); }

// A thread that already exists is kept, so repeated calls do no harm.
void TolkInternalClient::startThreads() {
  std::lock_guard<std::mutex> lock(lifecycleMutex_);
  if (!rxThread_) {
    rxThread_ = std::make_unique<TolkInternalClientRxThread>(*this);
    rxThread_->start();
  }
  if (!msgQThread_) {
    msgQThread_ = std::make_unique<TolkInternalClientMsgQThread>(*this);
    msgQThread_->start();
  }
}

// Resolves, connects, queues the connection marker, then logs in. connectMutex_ keeps a caller of
// connect() and the receive thread from connecting at once: the second one finds the connection up
// and returns 0.
int TolkInternalClient::attemptConnection() {
  std::lock_guard<std::mutex> lock(connectMutex_);
  if (isConnected()) return 0;

  const std::string host = getHost();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  char portText[16];
  snprintf(portText, sizeof portText, "%d", getPort());
  addrinfo* result = nullptr;
  const std::string where = host + ":" + portText;
  int gai = getaddrinfo(host.c_str(), portText, &hints, &result);
  if (gai != 0) {
    // An unresolvable host is retried like a refused connection: the name
    // may come from a peer's settings and resolve later.
    reachReport_.failed(where, std::string("getaddrinfo: ") + gai_strerror(gai), getReconnectPeriod());
    return -1;
  }
  zlog(LOG_DEBUG, "Trying to connect to %s\n", host.c_str());
  int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    result->ai_protocol);
  if (fd < 0) {
    reachReport_.failed(where, std::string("socket: ") + strerror(errno), getReconnectPeriod());
    freeaddrinfo(result);
    return -1;
  }
  zlog(LOG_DEBUG, "create socket OK!\n");

  // Non-blocking connect, so that close() can interrupt a slow attempt.
  int err = 0;
  if (::connect(fd, result->ai_addr, result->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // Waits without a time limit for either the end of the connect, successful or not, or a byte
      // from close().
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakePipe_[0], POLLIN, 0}};
      int n;
      do {
        n = poll(fds, 2, -1);
      } while (n < 0 && errno == EINTR);
      if (n > 0 && (fds[1].revents & POLLIN)) {
        // The byte stays in the pipe, so the waitForStop() that follows in receivePass() returns
        // at once as well.
        err = ECANCELED;
      } else {
        // Writability alone does not tell success from failure; SO_ERROR does, and it sets err to
        // 0 on success.
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  // Not earlier, since connect reads the address out of this list.
  freeaddrinfo(result);
  if (err != 0) {
    ::close(fd);
    // close() gave up the attempt: nothing to say about the bus.
    if (err != ECANCELED) reachReport_.failed(where, strerror(err), getReconnectPeriod());
    return -1;
  }

  zlog(LOG_DEBUG, "connect OK!\n");
  reachReport_.reached(where);
  int one = 1;
  // Small frames go out at once instead of waiting to be merged with later ones.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The receive thread waits in its reads; every send is non-blocking by its
  // flags.
  const int flags = fcntl(fd, F_GETFL);
  // If the socket stayed non-blocking, recv would fail with EAGAIN on an idle connection and
  // receivePass() would count each such return as a timeout.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // Bytes of an earlier connection may still sit in the queue or the parser;
  // the marker keeps them from running into this connection's first frame.
  std::vector<std::unique_ptr<Cell>> marker;
  marker.push_back(std::make_unique<Cell>());
  marker.back()->connectionStart = true;
  // Queued before socket_ is set, so no bytes read from this connection can get ahead of the
  // marker.
  pushCells(marker);

  // Built before the send lock is taken: the login asks subclasses (and their
  // handler lists) for its content, and a handler may be sending meanwhile.
  std::unique_ptr<TolkInternalMessage> login = makeLoginMessage();
  std::unique_ptr<TolkInternalMessage> subscriptions = makeSubscribeListMessage(getSubscriptions());
  {
    // Held across the login so that no other thread's message reaches the
    // dispatcher ahead of it.
    SendLock sendLock(sendMutex_);
    held_.clear();  // written for a connection that is gone
    // The socket and the state are both set before the login, because sendConstMessage() refuses
    // to send without them. The state is stored directly here so that the hook does not run under
    // the send lock.
    socket_ = fd;
    connectionState_ = 1;
    sendMessage(*login);
    sendMessage(*subscriptions);
  }
  // Runs the hook once the login and the subscriptions have been tried and the send lock is free.
  // connectMutex_ is still held, so the hook must not call connect().
  setConnectionState(1, "connect OK");
  return 0;
}

// Closes the socket if it is the expected one; a negative value matches whichever is open. With
// expected 7 and socket 9 nothing happens.
void TolkInternalClient::closeSocket(int expected) {
  SendLock lock(sendMutex_);
  int fd = socket_.load();
  // The receive thread names the connection it gave up on, so that it never
  // closes a newer one made meanwhile by connect().
  if (fd < 0 || (expected >= 0 && fd != expected)) return;
  // Cleared under the send lock, so a sender that gets the lock next sees -1 and gives up rather
  // than writing to a closed descriptor. Held messages go with the connection.
  socket_ = -1;
  held_.clear();
  ::close(fd);
}

// Stores the state before calling the hook, so the hook runs with the new state in place.
void TolkInternalClient::setConnectionState(int state, const std::string& reason) {
  connectionState_ = state;
  onConnectionStateChanged(state, reason);
}

// Differs from close() in that the hook is told: close() sets the state to 0 without calling it.
void TolkInternalClient::disconnect() {
  setConnectionState(0, "disconnect");
  close();
}

// Stops both threads and closes the socket. The order is: mark the receive thread as ended, wake
// it, join it, close the socket, then do the same for the queue thread that it feeds.
void TolkInternalClient::close() {
  zlog(LOG_INFO, "Closing TolkInternalClient %s...\n", getDescription().c_str());
  std::unique_ptr<TolkInternalClientRxThread> rx;
  std::unique_ptr<TolkInternalClientMsgQThread> msgQ;
  {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    // Moved out under the lock, so a second close() finds nothing to join, and the joins below run
    // without holding the mutex.
    rx = std::move(rxThread_);
    msgQ = std::move(msgQThread_);
  }
  if (rx) {
    // Set before the wake-ups, so that the thread sees it has to stop when it wakes.
    rx->end();
    // The byte ends a wait in poll, either for a slow connect or between two attempts; a thread
    // blocked in recv needs the shutdown below.
    if (wakePipe_[1] >= 0) {
      char byte = 1;
      ssize_t ignored = write(wakePipe_[1], &byte, 1);
      (void)ignored;
    }
    {
      // Wakes a receive waiting on the socket; a connection made after this
      // is seen by the thread's running check before it reads.
      SendLock lock(sendMutex_);
      const int fd = socket_.load();
      if (fd >= 0) ::shutdown(fd, SHUT_RD);
    }
    // The descriptor is closed only after the join, so the thread cannot read from a number the
    // system has given out again.
    rx->join();
  }
  connectionState_ = 0;
  closeSocket();
  rx.reset();
  if (msgQ) {
    msgQ->end();
    {
      // Taking the mutex closes the gap between the queue thread's check of its condition and its
      // sleep; a notification in that gap would be lost.
      std::lock_guard<std::mutex> lock(queueMutex_);
      queueReady_.notify_all();
    }
    msgQ->join();
    msgQ.reset();
  }
  // A thread that was blocked in recv leaves the byte unread, and it would cancel the first slow
  // attempt after a later connect().
  drainWakePipe();
  {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    stopped_.notify_all();
  }
}

// Blocks until close() has taken both threads; returns at once when none were started. The
// condition turns true when close() moves the pointers out, but the notification follows the
// joins.
void TolkInternalClient::waitTillComplete() {
  {
    std::unique_lock<std::mutex> lock(lifecycleMutex_);
    stopped_.wait(lock, [this] { return !rxThread_ && !msgQThread_; });
  }
  printf("%s done\n", "waitTillComplete");
  fflush(stdout);
}

void TolkInternalClient::drainWakePipe() {
  if (wakePipe_[0] < 0) return;
  char buf[64];
  while (read(wakePipe_[0], buf, sizeof buf) > 0) {
  }
}

// True when close() asked for a stop, false when the period ran out. The byte is not consumed, so
// later waits end at once too.
bool TolkInternalClient::waitForStop(std::chrono::microseconds period) {
  pollfd fd{wakePipe_[0], POLLIN, 0};
  int n = poll(&fd, 1, pollTimeoutMs(period));
  return n > 0 && (fd.revents & POLLIN);
}

// ---- sending -------------------------------------------------------------------

int TolkInternalClient::sendMessage(TolkInternalMessage& message) {
  message.header.src = getConnID();
  return sendConstMessage(message);
}

// Checks the connection twice: first without the lock, to save building a frame in vain, then
// under it, where the answer holds for the write.
int TolkInternalClient::sendConstMessage(const TolkInternalMessage& message) {
  if (!isConnected()) {
    zlog(LOG_WARNING, "TolkInternalClient::sendMessage - not connected.\n");
    return -1;
  }
  // Built before the lock is taken, so a large message does not delay other senders while it is
  // put together.
  const std::string frame = message.frame();
  if (frame.empty()) {
    zlog(LOG_ERR, "TolkInternalClient: message on path \"%.64s\" cannot be written, not sent\n",
         message.header.path.c_str());
    return -1;
  }

  SendLock lock(sendMutex_);
  const int fd = socket_.load();
  if (fd < 0 || !isConnected()) {
    zlog(LOG_WARNING, "TolkInternalClient::sendMessage - not connected.\n");
    return -1;
  }
  // Here 0 means kept, not written: a failure at the release is not reported to this caller.
  if (holdDepth_ > 0 && holder_ == std::this_thread::get_id()) {
    held_ += frame;
    return 0;
  }
  if (!held_.empty()) {
    // The holder's messages were sent first: they go ahead of this one.
    std::string all = std::move(held_);
    // A moved-from string has unspecified content, so it is emptied explicitly.
    held_.clear();
    all += frame;
    return writeFrameLocked(fd, all);
  }
  return writeFrameLocked(fd, frame);
}

// Holds nest within one thread: after two holds the first release lowers the depth from 2 to 1 and
// writes nothing, the second reaches 0 and writes. While one thread holds, a hold by another is
// ignored and its messages go straight out.
void TolkInternalClient::holdSends() {
  SendLock lock(sendMutex_);
  if (holdDepth_ > 0 && holder_ != std::this_thread::get_id()) return;
  holder_ = std::this_thread::get_id();
  ++holdDepth_;
}

void TolkInternalClient::releaseSends() {
  SendLock lock(sendMutex_);
  // Also ends here for a thread whose own hold was ignored.
  if (holdDepth_ == 0 || holder_ != std::this_thread::get_id()) return;
  if (--holdDepth_ > 0) return;
  holder_ = std::thread::id();
  if (held_.empty()) return;
  std::string all = std::move(held_);
  held_.clear();
  const int fd = socket_.load();
  if (fd < 0 || !isConnected()) {
    zlog(LOG_WARNING, "TolkInternalClient::sendMessage - not connected.\n");
    return;
  }
  writeFrameLocked(fd, all);
}

// Writes the whole text or returns -1; the caller holds sendMutex_, so frames of different threads
// do not mix.
int TolkInternalClient::writeFrameLocked(int fd, const std::string& frame) {
  static const char* const kSignature = "int TolkInternalClient::sendConstMessage(const TolkInternalMessage&)";
  size_t sent = 0;
  long retries = sendRetries_;
  unsigned eagains = 0;
  // Ten full-socket results use up one retry, and the loop runs while retries is at least 0. With
  // sendRetries_ 2 that is 3 * 10 = 30 results with 100 us of sleep after each, so about 3 ms at
  // least. Progress does not restore retries.
  while (retries >= 0 && sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      // A short write means the socket is full: give the dispatcher a moment
      // to drain it before the rest. A frame written whole is not followed
      // by a pause: under the send lock it would hold up every other sender
      // of the process, and a request/answer exchange by a millisecond.
      if (sent < frame.size()) usleep(1000);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      usleep(100);
      if (++eagains % 10 == 0) --retries;
      continue;
    }
    zlog(LOG_ERR, "%s send error (fd=%d, %s) : %m\n", kSignature, fd, getDescription().c_str());
    // Shut down but not closed: the receive thread's recv then returns, and that thread closes the
    // descriptor and reconnects.
    if (sent > 0) shutdown(fd, SHUT_RDWR);
    return -1;
  }
  if (sent < frame.size()) {
    zlog(LOG_ERR, "const TolkInternalClient::sendMessage FAILED after 100 retries (sent %d/%zd)\n",
         static_cast<int>(sent), static_cast<ssize_t>(frame.size()));
    printf("const TolkInternalClient::sendMessage FAILED after 100 retries (sent %d/%zu)\n",
           static_cast<int>(sent), frame.size());
    // Some of the frame is on the wire: whatever followed it would be read as
    // its rest. Dropping the connection lets the reconnect start a clean stream.
    if (sent > 0) shutdown(fd, SHUT_RDWR);
    return -1;
  }
  return 0;
}

// Returns the login content, with the password added by addLoginPassword().
CJSONPtr TolkInternalClient::getLoginParam() {
  CJSONPtr param(cJSON_CreateObject());
  cJSON* login = cJSON_AddObjectToObject(param.get(), "login");
  cJSON_AddStringToObject(login, "name", name_.c_str());
  cJSON_AddNumberToObject(login, "connID", getConnID());
  cJSON_AddNumberToObject(login, "version", 1);
  // This mutex guards password_ as well as description_.
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  addLoginPassword(param.get(), password_);
  return param;
}

// Takes effect at the next login; a connection that is already up is not logged in again.
void TolkInternalClient::setPassword(std::optional<std::string> password) {
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  password_ = std::move(password);
}

std::unique_ptr<TolkInternalMessage> TolkInternalClient::makeLoginMessage() {
  return std::make_unique<SETMessage>("system.connection", getLoginParam().release());
}

// Serves both the full list after a login and the single path of subscribe(). No paths give an
// empty array. With receiveAll_ set an item reads {"path": "a", "receiveAll": true}; otherwise the
// key is left out.
std::unique_ptr<TolkInternalMessage> TolkInternalClient::makeSubscribeListMessage(
    const std::vector<std::string>& paths) const {
  CJSONPtr param(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(param.get(), "subscribeList");
  const bool all = receiveAll_.load();
  for (const std::string& path : paths) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "path", path.c_str());
    if (all) cJSON_AddTrueToObject(item, "receiveAll");
    cJSON_AddItemToArray(list, item);
  }
  return std::make_unique<SETMessage>("system.connection", param.release());
}

int TolkInternalClient::sendLogin() { return sendMessage(*makeLoginMessage()); }

int TolkInternalClient::sendSubscribeList(const std::vector<std::string>& paths) {
  return sendMessage(*makeSubscribeListMessage(paths));
}

// Returns false for a path already in the list, which is how subscribe() avoids telling the
// dispatcher twice.
bool TolkInternalClient::addSubscription(const std::string& path) {
  std::lock_guard<std::mutex> lock(subscriptionsMutex_);
  if (std::find(subscriptions_.begin(), subscriptions_.end(), path) != subscriptions_.end()) return false;
  subscriptions_.push_back(path);
  return true;
}

// Changes the local list and sends nothing; the path is missing from the list sent at the next
// login.
void TolkInternalClient::removeSubscription(const std::string& path) {
  std::lock_guard<std::mutex> lock(subscriptionsMutex_);
  subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), path), subscriptions_.end());
}

std::vector<std::string> TolkInternalClient::getSubscriptions() const {
  std::lock_guard<std::mutex> lock(subscriptionsMutex_);
  return subscriptions_;
}

// The send result can be ignored: without a connection the path stays in the list and goes out
// after the next login.
void TolkInternalClient::subscribe(const std::string& path) {
  if (addSubscription(path)) sendSubscribeList({path});
}

void TolkInternalClient::setModuleReady() {
  // The exchange lets one caller through, even when several threads call at once. The flag is set
  // before the notice is sent, so onMessage() answers true even if that send fails.
  if (moduleReady_.exchange(true)) return;
  CJSONPtr param = buildModuleReadyParam(name_, getConnID(), true);
  NOTMessage message("system", "param", param.release());
  sendMessage(message);
}

void TolkInternalClient::setDescription(const std::string& description) {
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  description_ = description;
}

std::string TolkInternalClient::getDescription() const {
  std::lock_guard<std::mutex> lock(descriptionMutex_);
  return description_;
}

// ---- receiving -----------------------------------------------------------------

int TolkInternalClient::onMessage(TolkInternalMessage& message) {
  if (message.getVerb() != VERB_GET || message.header.path != "system") return 0;
  // cJSON lookups accept null, so a message without these members falls out at the array check.
  cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  cJSON* names = cJSON_GetObjectItemCaseSensitive(param, "objectName");
  if (!cJSON_IsArray(names)) return 0;
  bool asked = false;
  cJSON* name;
  cJSON_ArrayForEach(name, names) {
    if (cJSON_IsString(name) && strcmp(name->valuestring, "moduleReady") == 0) asked = true;
  }
  if (!asked) return 0;
  CJSONPtr answer = buildModuleReadyParam(name_, getConnID(), moduleReady_.load());
  RSPMessage response(message, nullptr, answer.release());
  sendMessage(response);
  return 0;
}

void TolkInternalClient::setMessageCallback(MessageCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = std::move(callback);
}

// A callback replaces onMessage() altogether and gets the batch whole; without one the messages go
// singly and their results are combined with OR.
int TolkInternalClient::deliver(std::vector<TolkInternalMessage>& messages) {
  MessageCallback callback;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    // Copied so that it runs without the mutex and may itself call setMessageCallback().
    callback = callback_;
  }
  if (callback) return callback(messages);
  int result = 0;
  for (TolkInternalMessage& message : messages) result |= onMessage(message);
  return result;
}

// Appends the cells in order and leaves the caller's vector empty. Connection markers carry no
// bytes and are not counted as reads.
void TolkInternalClient::pushCells(std::vector<std::unique_ptr<Cell>>& cells) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (auto& cell : cells) {
      if (!cell->connectionStart) {
        ++counts_.reads;
        counts_.bytes += cell->count;
      }
      receiveQueue_.push_back(std::move(cell));
    }
    // A queue thread that is not asleep takes these on its next pass: it
    // looks at the queue before it ever waits.
    wake = queueWaiting_;
    if (wake) {
      // Cleared here rather than by the woken thread, so that further pushes before it runs do not
      // notify again.
      queueWaiting_ = false;
      ++counts_.wakeups;
    }
  }
  cells.clear();
  if (wake) queueReady_.notify_one();
}

// Saves a thread switch by parsing on the receive thread. On false the cells are untouched and the
// caller must queue them.
bool TolkInternalClient::handleOnReceiveThread(std::vector<std::unique_ptr<Cell>>& cells) {
  if (!handleOnReceive_.load(std::memory_order_relaxed)) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // A queue thread asleep on an empty queue has handled everything before
    // this read: handling it here keeps the order.
    if (!queueWaiting_ || !receiveQueue_.empty()) return false;
    // While this is set the queue thread stays in its wait, so two threads do not use the parser
    // at once.
    receiverHandling_ = true;
    for (const auto& cell : cells) {
      ++counts_.reads;
      counts_.bytes += cell->count;
    }
  }
  // Parsed without the queue mutex, so that connect() can queue its marker while a handler runs.
  for (const auto& cell : cells) parser_.parse(cell->data, cell->count);
  cells.clear();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    receiverHandling_ = false;
    // A connection start queued meanwhile by connect() waited for this.
    wake = !receiveQueue_.empty();
  }
  // The notification from pushCells() had no effect while receiverHandling_ was set, so it is
  // repeated.
  if (wake) queueReady_.notify_one();
  return true;
}

TolkInternalClient::ReceiveCounts TolkInternalClient::receiveCounts() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return counts_;
}

void TolkInternalClient::applyReceiveTimeout(TolkInternalClientRxThread& thread, int fd) {
  const int64_t timeoutMs = std::max<int64_t>(0, receiveTimeoutMs_.load());
  if (thread.timeoutFd == fd && thread.appliedTimeoutMs == timeoutMs) return;
  timeval limit{};
  // 2500 ms becomes 2 s and 500000 us. A limit of zero, which negative settings also become, makes
  // recv wait without end.
  limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  thread.timeoutFd = fd;
  thread.appliedTimeoutMs = timeoutMs;
}

void TolkInternalClient::sendKeepalive() {
  TolkInternalMessage keepalive(VERB_SET, "");
  // Noted before the send, so that after a failure closeSocket() spares a newer connection.
  const int fd = socket_.load();
  if (sendMessage(keepalive) != 0) {
    setConnectionState(0, "send ACK req error");
    zlog(LOG_WARNING, "TolkInternalClient: socket %d error sending ACK request. Closing.\n", fd);
    closeSocket(fd);
  }
}

// One round of the receive thread: connect if needed, wait for data, collect what has arrived,
// hand it over, then deal with the end of the connection. It returns after errors and timeouts,
// and the next round reconnects or reads again.
void TolkInternalClient::receivePass(TolkInternalClientRxThread& thread,
                                     std::chrono::steady_clock::time_point& lastKeepalive) {
  while (thread.isRunning() && !isConnected()) {
    if (attemptConnection() == 0) {
      // Timeouts of the previous connection do not count against the new one.
      thread.timeoutCount = 0;
      break;
    }
    if (waitForStop(getReconnectPeriod())) return;
  }
  if (!thread.isRunning()) return;

  // The rest of the round works with this copy, so that it closes the connection it read from.
  const int fd = socket_.load();
  if (fd < 0) {
    setConnectionState(0, "invalid sockfd");
    zlog(LOG_ERR, "TolkInternalClient, invalid sockfd.");
    return;
  }

  // The first read waits on the socket itself (one call per wake-up, no poll
  // before it); close() ends the wait by shutting the socket's receive side.
  applyReceiveTimeout(thread, fd);
  std::unique_ptr<Cell> first(new Cell);  // default-initialised: no need to clear 15 kB per read
  const ssize_t firstGot = recv(fd, first->data, kCellBytes, 0);
  // Saved at once, because later calls may change errno.
  const int firstError = errno;
  if (!thread.isRunning()) return;  // close() is stopping the thread
  if (firstGot < 0 && firstError == EINTR) return;
  if (firstGot < 0 && firstError != EAGAIN && firstError != EWOULDBLOCK) {
    setConnectionState(0, "recv error");
    zlog(LOG_ERR, "TolkInternalClient recv error: %s\n", strerror(firstError));
    closeSocket(fd);
    return;
  }
  if (firstGot < 0) {
    ++thread.timeoutCount;
    // With a limit of 2000 ms, timeouts 1 to 4 just wait, 5 to 9 each send a keepalive, and the
    // tenth closes the connection after about 20 s of silence. Received data sets the count back
    // to 0.
    if (thread.timeoutCount > 9) {
      setConnectionState(0, "no resp timeout");
      zlog(LOG_WARNING, "TolkInternalClient: socket %d no response. Closing.\n", fd);
      closeSocket(fd);
    } else if (thread.timeoutCount >= 5) {
      sendKeepalive();
      lastKeepalive = std::chrono::steady_clock::now();
    }
    return;
  }

  // Everything the socket holds now goes over in one hand-over: a burst of
  // messages wakes the queue thread once.
  bool hungUp = firstGot == 0;
  int error = 0;
  if (firstGot > 0) {
    first->count = static_cast<uint32_t>(firstGot);
    readCells_.push_back(std::move(first));
  }
  // A first read that did not fill its cell has emptied the socket, so no second call is made. The
  // cap on cells keeps a steady stream from putting off the hand-over forever.
  while (firstGot == static_cast<ssize_t>(kCellBytes) && readCells_.size() < kReadsPerHandOver) {
    std::unique_ptr<Cell> cell(new Cell);  // default-initialised: no need to clear 15 kB per read
    const ssize_t got = recv(fd, cell->data, kCellBytes, MSG_DONTWAIT);
    if (got > 0) {
      cell->count = static_cast<uint32_t>(got);
      readCells_.push_back(std::move(cell));
      if (static_cast<size_t>(got) < kCellBytes) break;  // the socket is empty
      continue;
    }
    if (got == 0) {
      hungUp = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
    }
    // EAGAIN: woken without (more) data after all.
    break;
  }
  // Comes before the handling of a hang-up or an error, so that the last bytes the peer sent are
  // still processed.
  if (!readCells_.empty()) {
    thread.timeoutCount = 0;
    if (!handleOnReceiveThread(readCells_)) pushCells(readCells_);
    auto now = std::chrono::steady_clock::now();
    // Covers a busy connection, where no timeout occurs to trigger a keepalive.
    if (now - lastKeepalive > std::chrono::microseconds(keepalivePeriodUs_.load())) {
      lastKeepalive = now;
      sendKeepalive();
    }
  }
  if (hungUp) {
    setConnectionState(0, "Socket hung up");
    zlog(LOG_WARNING, "TolkInternalClient: socket %d hung up\n", fd);
    closeSocket(fd);
  } else if (error != 0) {
    setConnectionState(0, "recv error");
    zlog(LOG_ERR, "TolkInternalClient recv error: %s\n", strerror(error));
    closeSocket(fd);
  }
}

// One round of the queue thread: either collects queued cells and parses them, or sleeps. Returns
// true after work and false after a sleep, in which case the cells that woke it are taken in the
// next round.
bool TolkInternalClient::queuePass(TolkInternalClientMsgQThread& thread, std::vector<char>& batch) {
  unsigned drained = 0;
  bool connectionStart = false;
  {
    std::unique_lock<std::mutex> lock(queueMutex_);
    // The size is checked before a cell is added, so a batch may pass the limit by up to one cell.
    while (!receiveQueue_.empty() && batch.size() <= kMaxBatchBytes) {
      std::unique_ptr<Cell> cell = std::move(receiveQueue_.front());
      receiveQueue_.pop_front();
      if (cell->connectionStart) {
        // Stops at the marker, so bytes of two connections do not share a batch. With A1, A2,
        // marker, B1 queued, this round parses A1 and A2 and resets the parser, and the next one
        // parses B1.
        connectionStart = true;
        break;
      }
      batch.insert(batch.end(), cell->data, cell->data + cell->count);
      ++drained;
      if (++drainedCells_ % kCellsPerPass == 0) {
        zlog(LOG_WARNING, "Client message loops limit %u reached. breaking.", kCellsPerPass);
        drainedCells_ = 0;
        break;
      }
    }
    if (drained == 0 && !connectionStart) {
      // Sleeps until the receive thread queues something or close() stops
      // the thread: an idle client costs no wake-ups.
      queueWaiting_ = true;
      queueReady_.wait(lock, [this, &thread] {
        return (!receiveQueue_.empty() && !receiverHandling_) || !thread.isRunning();
      });
      queueWaiting_ = false;
      return false;
    }
  }
  if (drained > 0) {
    // Done without the queue mutex, so the receive thread can keep queueing while handlers run.
    parser_.parse(batch.data(), batch.size());
    if (batch.size() > kMaxBatchBytes) {
      zlog(LOG_WARNING, "Client message queue buffer size is %zu. Reclaiming memory.", batch.size());
      // Swapping with an empty vector frees the memory, whereas clear() keeps the capacity for the
      // next batch.
      std::vector<char>().swap(batch);
    } else {
      batch.clear();
    }
  }
  // After the parse, so that the old connection's complete messages are delivered and just its
  // unfinished rest is dropped.
  if (connectionStart) parser_.reset();
  return true;
}
