/*
 * Carries one bus client from accept to disconnect. Bytes given to receive() run through the
 * parser, whose callbacks bring messages to handlePacket() and framing faults to onParseFault().
 * Until handleLogin() succeeds, anything but a login is answered with 403; after it, a message is
 * scheduled, answered here or forwarded through the server. Outgoing messages are framed and
 * queued for the connection's own sender thread. Login data, the name and the subscriptions change
 * under the server's connectionListLock(), because the server's other users of the connection list
 * share them.
 */
#include "bushub/TolkInternalConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "bushub/TolkaServerThread.h"
#include "common/log/RollingLog.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

namespace {

// The character after the prefix decides: "system" and "system.connection" match, "systemd" does
// not. A path shorter than six characters already fails the compare.
bool isSystemPath(const std::string& path) {
  return path.compare(0, 6, "system") == 0 && (path.size() == 6 || path[6] == '.');
}

// "system.connection" or anything below it ("system.connection.x").
bool isSystemConnectionPath(const std::string& path) {
  static const std::string kPrefix = "system.connection";
  return path.compare(0, kPrefix.size(), kPrefix) == 0 &&
         (path.size() == kPrefix.size() || path[kPrefix.size()] == '.');
}

// Gives null for a null or non-object parent, so lookups can be nested without checking each
// level, as in member(member(body, "param"), "login").
const cJSON* member(const cJSON* object, const char* key) {
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
}

// Equal texts, in time that depends only on the lengths.
bool equalConstantTime(const std::string& a, const std::string& b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  // Unequal lengths start with a difference. Without that, the zero that pads the shorter text
  // would make "a" equal to "a" followed by a zero byte.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences pile up instead of ending the loop: 'c' (0x63) against 'd' (0x64) leaves 0x07 in
    // diff, and no later byte can clear it.
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

// The phy of an accepted client. TCPPhy is otherwise filled only from its
// JSON form, which refuses port 0 and IPv6 peers.
TCPPhy acceptedPeerPhy(std::string address) {
  // A derived type can set the inherited ipAddress_ directly. The return then copies just the
  // TCPPhy part, which is where the address is held.
  struct Accepted : TCPPhy {
    explicit Accepted(std::string a) { ipAddress_ = std::move(a); }
  };
  return Accepted(std::move(address));
}

}  // namespace

TolkInternalConnection::TolkInternalConnection(TolkaServerThread* server, int fd,
                                               std::string uniqueID, std::string peerAddress)
    : server_(server),
      fd_(fd),
      uniqueID_(std::move(uniqueID)),
      phy_(acceptedPeerPhy(std::move(peerAddress))),
      created_(Clock::now()) {
  // The parser's callbacks hold a raw this, so the object must stay at its address while the
  // parser lives. The result of handlePacket() is dropped here: a refused login (-1) does not stop
  // the rest of the batch.
  parser_.setMessageCallback([this](std::vector<TolkInternalMessage> batch) {
    for (auto& message : batch) handlePacket(message);
  });
  const DispatcherSettings& settings = server_->settings();
  parser_.setMaxFrameLength(settings.preLoginFrameLimit);
  parser_.setUnparseableLimit(settings.unparseableLimit);
  parser_.setFaultCallback([this](TolkInternalStreamParser::Fault fault, uint64_t value, const char* context) {
    return onParseFault(fault, value, context);
  });
  sender_ = std::make_unique<TolkInternalSenderThread>(this, fd_, settings.sendQueueLimit, settings.sendQueueBytes);
  if (!sender_->start()) {
    sender_.reset();
    // A constructor that throws never reaches its destructor, so this class does not close the
    // descriptor in that case.
    throw std::runtime_error("Couldn't start TolkInternalConnection txThread");
  }
  touch();
}

TolkInternalConnection::~TolkInternalConnection() {
  // Comes first so that faults counted since the last report still reach the log while the
  // connection's details are at hand.
  reportSuppressedFaults();
  printTimestamp();
  printf("~TolkInternalConnection...\n");
  // Shutting the socket down first wakes a sender waiting for a full socket.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (sender_) {
    printTimestamp();
    printf("~TolkInternalConnection Ending txThread...\n");
    sender_->end();
    sender_->join();
    sender_.reset();
    printTimestamp();
    printf("~TolkInternalConnection txThread Ended...\n");
  }
  printTimestamp();
  printf("~TolkInternalConnection disconnecting...\n");
  setActive(false);
  // Closed after the sender has been joined. Closed earlier, the descriptor number could be given
  // to a newly accepted client while the old sender was still writing to it.
  if (fd_ >= 0) {
    zlog(LOG_INFO, "TolkInternalConnection %s disconnected (sock=%d)\n", name_.c_str(), fd_);
    ::close(fd_);
  }
  printTimestamp();
  printf("~TolkInternalConnection Disconnected. Done\n");
}

// Feeds one chunk to the parser and returns false when parse() reports nonzero. onParseFault()
// runs inside parse() and sets faultInChunk_, which is why the flag is cleared before the call and
// read after it. For example, if the first fault is logged and 500 more follow within the second,
// the next faulty chunk at least one second after that report logs "500 more". Clean chunks do not
// trigger the summary.
bool TolkInternalConnection::receive(const char* data, size_t count) {
  touch();
  faultInChunk_ = false;
  const bool keep = parser_.parse(data, count) == 0;
  if (faultInChunk_) {
    const Clock::time_point now = lastReceive();
    lastFault_ = now;
    if (suppressedFaults_ != 0 && now - lastFaultReport_ >= std::chrono::seconds(1)) reportSuppressedFaults();
  }
  return keep;
}

// Returns the full read size to a logged-in client that has had no fault, or whose last receive
// came at least a second after its last fault; otherwise the size is capped at kProbationRead.
// With a fault at 10.0 s, a last receive at 10.6 s keeps the cap and one at 11.0 s lifts it. The
// measure is lastReceive(), not the present time, so a silent pause alone does not lift the cap.
size_t TolkInternalConnection::readAllowance(size_t full) const {
  if (loggedIn_ && (lastFault_ == Clock::time_point() || lastReceive() - lastFault_ >= std::chrono::seconds(1))) {
    return full;
  }
  return full < kProbationRead ? full : kProbationRead;
}

// Decides whether the connection survives a framing fault; false goes with a "closing" log line. A
// frame that is too long is fatal before the login but merely counted after it, while a run of
// unparseable bytes is fatal at any time.
bool TolkInternalConnection::onParseFault(TolkInternalStreamParser::Fault fault, uint64_t value,
                                          const char* context) {
  using Fault = TolkInternalStreamParser::Fault;
  if (fault == Fault::kTooLong && !loggedIn_) {
    zlog(LOG_WARNING, "Dispatcher: %s (fd=%d) from %s announced a frame of %llu bytes before its login "
         "(limit %llu); closing\n", uniqueID_.c_str(), fd_, peerAddress().c_str(),
         static_cast<unsigned long long>(value), static_cast<unsigned long long>(parser_.maxFrameLength()));
    printf("Dispatcher: %s (fd=%d) from %s announced a frame of %llu bytes before its login; closing\n",
           uniqueID_.c_str(), fd_, peerAddress().c_str(), static_cast<unsigned long long>(value));
    return false;
  }
  if (fault == Fault::kUnparseable) {
    zlog(LOG_WARNING, "Dispatcher: %s %s (fd=%d) from %s sent %llu bytes in a row that make no message; closing\n",
         uniqueID_.c_str(), name_.c_str(), fd_, peerAddress().c_str(), static_cast<unsigned long long>(value));
    printf("Dispatcher: %s %s (fd=%d) from %s sent %llu bytes in a row that make no message; closing\n",
           uniqueID_.c_str(), name_.c_str(), fd_, peerAddress().c_str(), static_cast<unsigned long long>(value));
    return false;
  }
  // A client sending junk must not flood the log: one line, then a count
  // (summed up by receive()).
  faultInChunk_ = true;
  // faultLogged_ is not reset here, so the detailed line appears once per connection and later
  // faults add to suppressedFaults_.
  if (!faultLogged_) {
    faultLogged_ = true;
    lastFaultReport_ = Clock::now();
    const std::string line = TolkInternalStreamParser::describe(fault, value, context);
    zlog(fault == Fault::kBadFooter ? LOG_INFO : LOG_CRIT, "%s", line.c_str());
    printf("%s (fd=%d) %s", uniqueID_.c_str(), fd_, line.c_str());
    return true;
  }
  // Counting has no output of its own; the total is written by receive() or, at the latest, by the
  // destructor.
  ++suppressedFaults_;
  return true;
}

// Writes the pending count, then clears it and restarts the one-second spacing that receive()
// checks. With nothing pending it returns before touching the time.
void TolkInternalConnection::reportSuppressedFaults() {
  if (suppressedFaults_ == 0) return;
  lastFaultReport_ = Clock::now();
  zlog(LOG_CRIT, "Dispatcher: %zu more unparseable frames from %s (fd=%d)\n", suppressedFaults_, uniqueID_.c_str(),
       fd_);
  printf("Dispatcher: %zu more unparseable frames from %s (fd=%d)\n", suppressedFaults_, uniqueID_.c_str(), fd_);
  suppressedFaults_ = 0;
}

bool TolkInternalConnection::isTimeoutExemptId(int32_t id) {
  return (id >= 0 && id <= 7) || id == 99 || id == 100 || id == 101 || id == 490;
}

// Hides the ids exempt from time-outs and also 1000, which is not exempt: a client with connID 8
// is shown, one with 7 or 1000 is not.
bool TolkInternalConnection::isShownInUI() const {
  return !isTimeoutExemptId(connID_) && connID_ != 1000;
}

void TolkInternalConnection::setActive(bool active) {
  connected_.store(active, std::memory_order_release);
  touch();
}

// Marks the connection as dead without freeing anything. finished_ is set last, after the flag and
// the shutdown, and from then on queueFrame() turns frames away.
void TolkInternalConnection::senderStopped() {
  setActive(false);
  // The server thread closes the descriptor when it removes the connection.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  finished_.store(true, std::memory_order_release);
}

// Hands a shared frame to the sender thread and returns the result of push(), with kNotRunning
// when there is no sender or it has finished.
int TolkInternalConnection::queueFrame(const SharedFrame& frame) {
  if (!sender_ || finished_.load(std::memory_order_relaxed)) return TolkInternalSenderThread::kNotRunning;
  std::vector<TolkInternalSenderThread*>* deliveries = TolkaServerThread::readDeliveries();
  bool deferred = false;
  // push() gets a place to report a deferred delivery just when a delivery list exists. A sender
  // that defers must go on that list, or its holder would not know that this queue has something
  // waiting.
  const int result = sender_->push(frame, deliveries ? &deferred : nullptr);
  if (deferred) deliveries->push_back(sender_.get());
  if (result != 0) zlog(LOG_DEBUG, "Dispatcher txThread addbytes error: %d\n", result);
  return result;
}

// Serializes and frames the message once, then queues it. A message that gives no text is dropped
// before the log sees it, and the result of queueFrame() is not passed on to the caller.
void TolkInternalConnection::sendMessage(const TolkInternalMessage& message, bool log) {
  std::string text = message.toString();
  if (text.empty()) return;
  if (log && server_->packetLog()) server_->packetLog()->log(text);
  queueFrame(std::make_shared<const std::string>(frameMessage(text)));
}

// The bypass list is asked first, so a connection on it receives a message whatever its
// subscriptions or the destination say.
bool TolkInternalConnection::accepts(const std::string& path, int32_t destination) const {
  if (isInIdList(server_->settings().filterBypass, connID_)) return true;
  return subscriptions_.matches(path, destination, connID_);
}

// With no password configured, a login passes whatever it carries. With one configured, a missing
// or non-string value fails before any comparison.
bool TolkInternalConnection::checkPassword(const cJSON* login) const {
  const auto& expected = server_->settings().password;
  if (!expected) return true;
  const cJSON* given = member(login, "password");
  if (!cJSON_IsString(given) || given->valuestring == nullptr) return false;
  return equalConstantTime(*expected, given->valuestring);
}

// Depends on connID_ alone, so the answer has meaning once handleLogin() has stored the id. With
// the default list, 101 and 10000 are peer links.
bool TolkInternalConnection::isPeerLink() const {
  for (int id : server_->settings().peerLinkConnIds) {
    if (id == connID_) return true;
  }
  return false;
}

// An ordinary client speaks only for itself; peer links relay other frames'
// traffic and keep the source they were given.
void TolkInternalConnection::correctSource(TolkInternalMessage& message) {
  // If connID 205 sends source 300, the message goes on as 205; peer link 101 may send 300
  // unchanged. The warning is given once per connection, but the correction is made on each such
  // message.
  if (message.header.src == connID_) return;
  if (isPeerLink()) return;
  if (!sourceWarned_) {
    sourceWarned_ = true;
    zlog(LOG_WARNING, "Connection %s (connID %d) sent source connID %d; using its own.\n",
         name_.c_str(), connID_, message.header.src);
  }
  message.header.src = connID_;
  // The name belonged to the source that was just replaced and would contradict the new connID.
  message.header.srcName.clear();
}

// A login carries the password in the clear; the trace gets it masked.
void TolkInternalConnection::logPacket(TolkInternalMessage& message, const std::string& text) {
  RollingLog* log = server_->packetLog();
  if (!log) return;
  if (isSystemConnectionPath(message.header.path)) {
    const cJSON* login = member(member(message.getBody(), "param"), "login");
    if (member(login, "password") != nullptr) {
      // The mask goes on a deep copy, because the message itself is still to be handled: a
      // repeated login has its real password checked later in handleLogin().
      CJSONPtr copy(cJSON_Duplicate(message.getBody(), 1));
      cJSON* copyLogin = cJSON_GetObjectItemCaseSensitive(
          cJSON_GetObjectItemCaseSensitive(copy.get(), "param"), "login");
      cJSON_ReplaceItemInObjectCaseSensitive(copyLogin, "password", cJSON_CreateString("*****"));
      log->log(message.header.toString() + jsonToString(copy.get()));
      return;
    }
  }
  log->log(text);
}

// Takes one parsed message through its stages: login gate, keepalive, source correction, packet
// log, peer duplicate check, then schedule, local answer or routing. The order matters, since each
// stage relies on the ones before it.
int TolkInternalConnection::handlePacket(TolkInternalMessage& message) {
  TolkInternalHeader& header = message.header;
  if (!loggedIn_) {
    if (header.verb == VERB_SET) {
      const auto& parts = header.splitPath();
      // At least two parts are required, not exactly two, so a login sent to "system.connection.x"
      // is accepted here as well. After the login, the path must be exactly "system.connection".
      if (parts.size() >= 2 && parts[0] == "system" && parts[1] == "connection") {
        const cJSON* param = member(message.getBody(), "param");
        const cJSON* login = member(param, "login");
        if (login != nullptr) {
          zlog(LOG_DEBUG, "%s login request received.\n", uniqueID_.c_str());
          return handleLogin(message, login, member(param, "interface"));
        }
      }
    }
    send(RSPMessage(message, 403));
    return 0;
  }

  // Keepalive: a bare ACK, neither logged nor routed.
  if (header.verb == VERB_SET && header.path.empty() && header.dst == 0) {
    sendMessage(TolkInternalMessage(VERB_ACK), false);
    return 0;
  }

  // Must come before toString(): the text made next is what gets logged and passed to the server,
  // and it has to carry the corrected source.
  correctSource(message);
  const std::string text = message.toString();
  if (text.empty()) {
    zlog(LOG_INFO, "Dispatcher: message from %s with an oversized header dropped\n", name_.c_str());
    return 0;
  }
  logPacket(message, text);

  // Frames linked both ways hand each other's messages back; a copy that
  // has been here already goes no further, and one admitted is routed before
  // the next is admitted over any other link.
  std::unique_lock<std::mutex> handOver;
  if (isPeerLink()) {
    IDispatcherPeerManager* peers = server_->peerManager();
    if (peers && !peers->admitFromPeerLink(message, handOver)) return 0;
  }

  if (header.hasTime()) {
    // The ACK is built before the message is handed over, since a scheduler that takes a message
    // leaves an emptied shell with nothing to build an answer from.
    ACKMessage ack(message);
    server_->scheduleMessage(this, message, text);
    send(ack);
    return 0;
  }

  const std::string& path = header.path;
  if (path == "system.connection") {
    if (handOver) handOver.unlock();  // answered here, not routed
    std::vector<TolkInternalMessage*> responses;
    IDispatcherPeerManager* peers = server_->peerManager();
    // The peer manager gets the first chance at the request. Whether it accepts or declines, the
    // responses it put in the list are owned here: sendResponses() frees them after sending, and
    // the other branch frees them unsent.
    if (peers && peers->handleConnectionPointRequest(this, message, responses)) {
      sendResponses(responses);
    } else {
      for (auto* r : responses) delete r;
      handleSystemConnectionMessage(message);
    }
    return 0;
  }
  // A "device" message is always routed on, even when a connection point answer was sent for it. A
  // system GET stops here if answerSystemGet() knew at least one of its names, and is routed
  // otherwise.
  if (path == "device") {
    answerServerConnectionPointGet(message);
  } else if (isSystemPath(path) && header.verb == VERB_GET) {
    if (answerSystemGet(message)) return 0;
  }
  server_->forwardMessage(this, message, text);
  return 0;
}

void TolkInternalConnection::sendResponses(std::vector<TolkInternalMessage*>& responses) {
  for (auto* r : responses) {
    send(*r);
    delete r;
  }
  // The pointers have been deleted, so the caller's list is emptied rather than left holding them.
  responses.clear();
}

// Checks the connID (400) and the password (403) before changing anything, so a refused login
// leaves the connection as it was, including an earlier successful login. It also serves repeated
// logins, through handleSystemConnectionMessage().
int TolkInternalConnection::handleLogin(TolkInternalMessage& message, const cJSON* login,
                                        const cJSON* interfaces) {
  const cJSON* connIdItem = member(login, "connID");
  if (connIdItem == nullptr) {
    send(RSPMessage::makeForRequest(message, "", 400,
                                    cJSON_CreateString("Error - login must include connID")));
    return -1;
  }
  // cJSON keeps a number's integer value clamped to the int range; the
  // double itself may be far outside it (1e300), where a cast is undefined.
  int connID = 0;
  AbstractJSONBackedData::getIntItem(login, "connID", connID);
  if (!checkPassword(login)) {
    // On standard output too: a peer frame's link that is refused here only
    // sees its connection dropped later, so this line is where an operator
    // finds why.
    zlog(LOG_WARNING, "%s login refused for connID %d from %s: wrong or missing password.\n", uniqueID_.c_str(),
         connID, peerAddress().c_str());
    printf("%s login refused for connID %d from %s: wrong or missing password.\n", uniqueID_.c_str(),
           connID, peerAddress().c_str());
    send(RSPMessage::makeForRequest(message, "", 403, cJSON_CreateString("Error - login refused")));
    return -1;
  }
  {
    // The login fields and loggedIn_ change as one step for anyone holding this lock. The block
    // ends before the response and the announcements, so the lock is not held while sending or
    // routing.
    std::lock_guard<std::mutex> lock(server_->connectionListLock());
    connID_ = connID;
    zlog(LOG_DEBUG, "%s set connection ID: %d\n", uniqueID_.c_str(), connID_);
    std::string name;
    if (AbstractJSONBackedData::getStringItem(login, "name", name)) {
      name_ = name;
      zlog(LOG_DEBUG, "%s set connection name: %s\n", uniqueID_.c_str(), name_.c_str());
    }
    AbstractJSONBackedData::getIntItem(login, "version", version_);
    if (member(login, "password") != nullptr) {
      zlog(LOG_DEBUG, "%s password received.\n", uniqueID_.c_str());
    }
    if (cJSON_IsArray(interfaces)) {
      // A new interface array replaces the old one instead of adding to it, so a repeated login
      // makes no duplicates. A login without an array keeps the previous interfaces, and entries
      // that fail to load are left out.
      interfaces_.clear();
      const cJSON* element = nullptr;
      cJSON_ArrayForEach(element, interfaces) {
        SupportedInterface supported;
        if (supported.loadFromJSON(element) == 0) interfaces_.push_back(std::move(supported));
      }
    }
    loggedIn_ = true;
  }
  // Logged in, the client may send frames of any size the bus allows.
  parser_.setMaxFrameLength(TolkInternalStreamParser::kMaxFrameLength);
  // Has to precede announceConnection(), whose JSON reports isConnected(); the other way round,
  // the new client would be announced as not connected.
  setActive(true);
  send(RSPMessage::makeForRequest(message, nullptr, 200));
  announceConnection();
  return 0;
}

// Tells the bus about the login in two forms: a "system" notification with toJSON(), and a
// "device" notification whose serverConnectionPoint array holds this one connection.
void TolkInternalConnection::announceConnection() {
  NOTMessage system("system", "connection", toJSON());
  server_->forwardMessage(this, system);
  cJSON* param = cJSON_CreateObject();
  cJSON* points = cJSON_AddArrayToObject(param, "serverConnectionPoint");
  cJSON_AddItemToArray(points, toConnectionPointJSON());
  NOTMessage deviceNot("device", "param", param);
  server_->forwardMessage(this, deviceNot);
}

// A subscribeList array takes precedence: a name or login in the same message is then not looked
// at. Without one, the name is applied first and a login, if present, decides the result.
int TolkInternalConnection::handleSystemConnectionMessage(TolkInternalMessage& message) {
  const cJSON* param = member(message.getBody(), "param");
  const cJSON* list = member(param, "subscribeList");
  if (cJSON_IsArray(list)) {
    int taken = 0;
    const unsigned verb = message.header.verb;
    const cJSON* element = nullptr;
    if (verb == VERB_SET) {
      cJSON_ArrayForEach(element, list) {
        TolkInternalSubscription subscription;
        // Entries that do not load are skipped without failing the others. With three entries and
        // one bad, taken ends at 2 and a single 200 answers the whole list.
        if (subscription.loadFromJSON(element) != 0) continue;
        int result;
        {
          // Held just for the change to the list, so the printing and logging below do not keep
          // other users of the connection list waiting.
          std::lock_guard<std::mutex> lock(server_->connectionListLock());
          result = subscriptions_.addSubscription(subscription);
        }
        ++taken;
        const std::string line = "Connection " + name_ + " Received: " + jsonToString(element) + ", " +
                                 TolkInternalSubscriptionList::resultText(result) +
                                 "subscription to: " + subscription.path();
        printf("%s\n", line.c_str());
        zlog(LOG_INFO, "%s\n", line.c_str());
      }
    } else if (verb == VERB_DEL) {
      cJSON_ArrayForEach(element, list) {
        // Removal takes plain strings, while SET entries are loaded as subscription objects. A
        // string counts as taken whether or not a subscription was there to remove.
        if (!cJSON_IsString(element)) continue;
        std::lock_guard<std::mutex> lock(server_->connectionListLock());
        subscriptions_.removeSubscription(element->valuestring);
        ++taken;
      }
    }
    if (taken > 0) send(RSPMessage(message, 200));
    return 0;
  }
  if (param != nullptr) {
    std::string name;
    if (AbstractJSONBackedData::getStringItem(param, "name", name)) {
      std::lock_guard<std::mutex> lock(server_->connectionListLock());
      name_ = name;
      zlog(LOG_DEBUG, "%s set connection name: %s\n", uniqueID_.c_str(), name_.c_str());
    }
    if (const cJSON* login = member(param, "login")) {
      return handleLogin(message, login, member(param, "interface"));
    }
  }
  const unsigned verb = message.header.verb;
  // Restricted to request verbs: answering a response or an ACK with another response could set
  // two ends replying to each other.
  if (verb == VERB_GET || verb == VERB_SET || verb == VERB_UPDATE || verb == VERB_DEL) {
    send(RSPMessage(message, 400));
  }
  return -1;
}

// Sends at most one response and returns false even then, because the request is still to be
// routed to the other connections. Names are read from "objectName" at the top of the body,
// whereas answerSystemGet() looks under "param".
bool TolkInternalConnection::answerServerConnectionPointGet(TolkInternalMessage& message) {
  if (message.header.verb != VERB_GET) return false;
  const cJSON* names = member(message.getBody(), "objectName");
  if (!cJSON_IsArray(names)) return false;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, names) {
    if (!cJSON_IsString(item)) break;
    if (std::string(item->valuestring) == "serverConnectionPoint") {
      cJSON* param = cJSON_CreateObject();
      cJSON_AddItemToObject(param, "serverConnectionPoint", server_->connectionPointsToJSON());
      send(RSPMessage(message, param));
      break;
    }
  }
  return false;
}

// Sends a separate response for each name it knows. For ["connection", "foo"] one response goes
// out and true is returned, so "foo" is not routed; for ["foo"] alone the result is false and the
// request travels on.
bool TolkInternalConnection::answerSystemGet(TolkInternalMessage& message) {
  const cJSON* names = member(member(message.getBody(), "param"), "objectName");
  if (!cJSON_IsArray(names)) return false;
  bool answered = false;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, names) {
    if (!cJSON_IsString(item)) continue;
    const std::string name = item->valuestring;
    cJSON* value = nullptr;
    if (name == "connection") {
      value = server_->connectionsToJSON();
    } else if (name == "scheduledMessages") {
      IDispatcherScheduler* scheduler = server_->scheduler();
      // Without a scheduler the answer is an empty array, so the client still gets a list.
      value = scheduler ? scheduler->toJSON() : cJSON_CreateArray();
    } else {
      continue;
    }
    cJSON* param = cJSON_CreateObject();
    // The new object takes over value, so it must not be freed separately.
    cJSON_AddItemToObject(param, name.c_str(), value);
    send(RSPMessage(message, param));
    answered = true;
  }
  return answered;
}

// Takes no lock itself. The name, connID and interfaces change under connectionListLock(), so a
// caller on another thread has to hold it. The caller owns the returned tree.
cJSON* TolkInternalConnection::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "connID", connID_);
  cJSON_AddBoolToObject(json, "connected", isConnected());
  if (!interfaces_.empty()) {
    cJSON* list = cJSON_AddArrayToObject(json, "interface");
    for (const SupportedInterface& i : interfaces_) cJSON_AddItemToArray(list, i.toJSON());
  }
  return json;
}

// The connection point form of the same client, used in the login announcement. "enabled" is
// constant, while "connected" and "showInUI" are worked out at the time of the call; the locking
// rule of toJSON() applies here too.
cJSON* TolkInternalConnection::toConnectionPointJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", "TLKNative");
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddStringToObject(json, "uniqueID", uniqueID_.c_str());
  cJSON* phys = cJSON_AddArrayToObject(json, "phy");
  cJSON_AddItemToArray(phys, phy_.toJSON());
  cJSON_AddBoolToObject(json, "enabled", true);
  cJSON_AddBoolToObject(json, "connected", isConnected());
  cJSON_AddBoolToObject(json, "showInUI", isShownInUI());
  return json;
}
