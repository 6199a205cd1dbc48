// The receive threads over real sockets, datagrams, pipes and a
// pseudo-terminal, driven through the protocol double.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/util/Utilities.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "protoframework/InterruptableRxThread.h"
#include "protoframework/testing/TestProtocol.h"

using namespace std::chrono_literals;
using protoframework::testing::TestProtocolConnection;
using zorvix::testkit::LogCapture;
using zorvix::testkit::waitUntil;

namespace {

// A TCP socket bound to a free loopback port; listening only once asked.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one.
    // getsockname() then reads back which port it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackServer() { ::close(fd_); }
  // A failed ASSERT leaves only this method and not the test that called it.
  void listen() { ASSERT_EQ(::listen(fd_, 16), 0); }
  // The next connection, -1 when none came.
  int accept(int timeoutMs = 10000) {
    // Waiting in poll() first puts a limit on the wait: a connection that does not come gives -1
    // instead of blocking the test in accept4().
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connected pair: the peer's end and the end the connection adopts.
std::pair<int, int> tcpPair(LoopbackServer& server) {
  // The server must be listening already. The kernel completes the connection from its backlog, so
  // connect() returns before accept() is called and one thread can do both. The caller closes the
  // peer's end.
  const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {-1, -1};
  return {peer, server.accept()};
}

// Builds an unstarted connection from one "phy" entry, with the id used as its name too, or
// returns nullptr when the JSON is not accepted.
std::unique_ptr<TestProtocolConnection> pointFrom(const std::string& phyJson, const std::string& uniqueID) {
  auto point = std::make_unique<TestProtocolConnection>(nullptr, nullptr);
  CJSONPtr json = parseCJSONPtr(R"({"type": "TestProtocol", "name": ")" + uniqueID + R"(", "uniqueID": ")" +
                                uniqueID + R"(", "phy": [)" + phyJson + "]}");
  if (point->loadFromJSON(json.get()) != 0) return nullptr;
  point->setFollows(false);
  // A short period lets several retries pass well within the ten-second waits. A test that needs a
  // long pause sets its own before start().
  point->setReconnectPeriod(20ms);
  return point;
}

// Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and end the whole test
// program. A partial send counts as a failure.
bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Runs `step` on another thread; true when it returned within the deadline.
bool returnsPromptly(const std::function<void()>& step) {
  // The explicit launch policy forces a real thread. A deferred call would not start by itself,
  // and wait_for() would not report it as ready.
  auto done = std::async(std::launch::async, step);
  return done.wait_for(10s) == std::future_status::ready;
}

// Counts the entries of a directory, leaving out names that begin with a dot. On /proc/self/fd the
// descriptor opened for the listing is counted as well, but equally in each call, so comparing two
// counts stays valid.
size_t countEntries(const char* dir) {
  size_t n = 0;
  DIR* d = opendir(dir);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// ---- TCP ---------------------------------------------------------------------

TEST(EthernetRxThread, AnOutgoingLinkRetriesUntilTheServerIsUpThenConnectsAndReceives) {
  LoopbackServer server;  // bound, not yet listening: connects are refused
  auto point = pointFrom(R"({"type": "tcp", "ipAddress": "127.0.0.1", "port": )" +
                             std::to_string(server.port()) + R"(, "server": true})",
                         "out1");
  ASSERT_EQ(point->start(), 0);
  // Three attempts show a continuing retry, where a single one could be just the first try.
  ASSERT_TRUE(waitUntil([&] { return point->connectAttempts() >= 3; }, 10s));
  EXPECT_FALSE(point->isConnected());

  server.listen();
  // Nothing restarts the connection here; what arrives is the next retry of the running thread.
  const int peer = server.accept();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(waitUntil([&] { return point->isConnected(); }, 10s));
  // The refused attempts are not transitions: the history holds the one change to connected.
  EXPECT_EQ(point->transitions(), std::vector<bool>{true});
  ASSERT_TRUE(sendText(peer, "abc"));
  ASSERT_TRUE(waitUntil([&] { return point->received() == "abc"; }, 10s));

  // A lost server is reconnected by the same thread.
  LogCapture log;
  ::close(peer);
  ASSERT_TRUE(waitUntil([&] { return log.contains("out1 hung up"); }, 10s));
  const int again = server.accept();
  ASSERT_GE(again, 0);
  // The full history is compared, so an extra drop or a second reconnect would fail the test too.
  ASSERT_TRUE(waitUntil([&] { return point->transitions() == std::vector<bool>{true, false, true}; }, 10s));
  ASSERT_TRUE(point->send("xyz"));
  char buf[4] = {};
  // MSG_WAITALL collects all three bytes even if they arrive in pieces. The fourth byte of the
  // buffer stays zero and ends the string for the comparison below.
  ASSERT_EQ(::recv(again, buf, 3, MSG_WAITALL), 3);
  EXPECT_STREQ(buf, "xyz");
  ::close(again);
}

TEST(EthernetRxThread, APeerClosingAnAcceptedLinkDisconnectsItAndEndsItsThread) {
  zorvix::testkit::ScratchRoot root;
  // Declared before the manager, which is given its address, so the cache is destroyed after it.
  TolkaStatusCache cache;
  protoframework::testing::TestProtocolManager manager(nullptr, &cache);
  // The point is looked at after it ended: the cleanup pass runs when asked.
  manager.setCleanupPeriod(std::chrono::hours(1));
  LoopbackServer server;
  server.listen();
  auto [peer, accepted] = tcpPair(server);
  ASSERT_GE(accepted, 0);
  LogCapture log;
  // The manager keeps the connection and hands back a plain pointer, which may be used only until
  // the cleanup pass further down.
  TestProtocolConnection* point = manager.adopt(accepted, "acc1");
  ASSERT_NE(point, nullptr);
  ASSERT_TRUE(point->isConnected());
  EXPECT_TRUE(point->isListening());

  RouteOperation take(5, std::vector<uint32_t>{0}, std::vector<int32_t>{1});
  // An operation applied to the cache must reach the connected point as one status change. The
  // same count is checked again after the hang-up.
  ASSERT_TRUE(cache.applyOperation(take, true));
  EXPECT_EQ(point->statusChanges().size(), 1u);

  ASSERT_TRUE(sendText(peer, "hello"));
  ASSERT_TRUE(waitUntil([&] { return point->received() == "hello"; }, 10s));
  ::close(peer);
  // The line about the thread's end is waited for, so the checks below look at the state after the
  // hang-up has been handled. Unlike an outgoing link, an accepted one is not connected again.
  ASSERT_TRUE(waitUntil([&] { return log.contains("acc1 thread end"); }, 10s));
  EXPECT_TRUE(log.contains("acc1 hung up"));
  EXPECT_TRUE(log.contains("localServer disconnected. Break."));
  EXPECT_FALSE(point->isConnected());
  EXPECT_FALSE(point->isListening());
  // The last value is 2 where the first operation had 1, so this is a real change and not a repeat
  // that might go unreported for that reason alone.
  RouteOperation later(5, std::vector<uint32_t>{0}, std::vector<int32_t>{2});
  ASSERT_TRUE(cache.applyOperation(later, true));
  EXPECT_EQ(point->statusChanges().size(), 1u) << "a disconnected link hears nothing";
  manager.cleanupMarkedConnectionPoints();
  // Only the id is looked up from here on, since the pass has removed the point and the old
  // pointer must not be used.
  EXPECT_EQ(manager.findConnectionPoint("acc1"), nullptr);
}

TEST(EthernetRxThread, ATimerFiresOnceOnTheReceiveThreadAndDisarms) {
  LoopbackServer server;
  server.listen();
  auto [peer, accepted] = tcpPair(server);
  TestProtocolConnection point(nullptr, nullptr);
  point.setFollows(false);
  point.setUniqueID("tim1");
  point.adoptSocket(accepted);
  ASSERT_EQ(point.start(), 0);

  std::atomic<int> fired{0};
  std::atomic<bool> onReceiveThread{false};
  timespec now{};
  // The timer takes a point in time on the monotonic clock and not a delay, so the present time is
  // read first and the delay added to it.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto armedAt = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firedAfter{};
  const long delayNs = 150'000'000;
  // The nanoseconds may pass a full second and must be carried: 900,000,000 + 150,000,000 makes
  // 1,050,000,000, which becomes one more second and 50,000,000 ns.
  timespec when{now.tv_sec + (now.tv_nsec + delayNs) / 1000000000L, (now.tv_nsec + delayNs) % 1000000000L};
  point.scheduleEvent(when, [&](const std::error_code& code) {
    firedAfter = std::chrono::steady_clock::now() - armedAt;
    onReceiveThread = point.ethernetThread()->isCurrentThread();
    // The atomic counter is raised last. Once the test sees 1, the plain firedAfter written before
    // it can be read from the test's thread without a lock. An event that arrives with an error is
    // not counted.
    if (!code) ++fired;
  });
  ASSERT_TRUE(waitUntil([&] { return fired.load() == 1; }, 10s));
  EXPECT_GE(firedAfter, std::chrono::milliseconds(150));
  EXPECT_TRUE(onReceiveThread.load());
  EXPECT_FALSE(point.ethernetThread()->timerArmed());

  // Traffic after it (the marker) does not fire it again.
  ASSERT_TRUE(sendText(peer, "m"));
  // The byte passes through the same receive loop, so its arrival shows that the thread has gone
  // round again after the timer.
  ASSERT_TRUE(waitUntil([&] { return point.received() == "m"; }, 10s));
  EXPECT_EQ(fired.load(), 1);

  // A cancelled timer never fires.
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The time given is the present one, so the event is due at once and races with the cancel. The
  // count may therefore end at 1 or 2, but the timer must be disarmed in both cases.
  point.scheduleEvent(timespec{now.tv_sec, now.tv_nsec}, [&](const std::error_code&) { ++fired; });
  point.cancelEvent();
  ASSERT_TRUE(sendText(peer, "n"));
  // received() accumulates, so the earlier "m" is still in front.
  ASSERT_TRUE(waitUntil([&] { return point.received() == "mn"; }, 10s));
  EXPECT_LE(fired.load(), 2);  // it may have fired before the cancel came
  EXPECT_FALSE(point.ethernetThread()->timerArmed());
  ::close(peer);
}

TEST(EthernetRxThread, NotifyChangeWakesTheThreadAndChangesNothing) {
  LoopbackServer server;
  server.listen();
  auto [peer, accepted] = tcpPair(server);
  TestProtocolConnection point(nullptr, nullptr);
  point.setFollows(false);
  point.setUniqueID("ntf1");
  point.adoptSocket(accepted);
  ASSERT_EQ(point.start(), 0);
  LogCapture log;
  // The call returns 1 for an event that was passed on. The log line awaited next is written when
  // the receive thread takes it up.
  EXPECT_EQ(point.ethernetThread()->notifyChange(ThirdPartyEthernetRxThread::IP_DETAILS_CHANGED), 1);
  ASSERT_TRUE(waitUntil([&] { return log.contains("ntf1 notifyEvent recvd:IP_DETAILS_CHANGED"); }, 10s));
  ASSERT_TRUE(sendText(peer, "still"));
  ASSERT_TRUE(waitUntil([&] { return point.received() == "still"; }, 10s));
  EXPECT_TRUE(point.isConnected());
  // The history still holds only the first connect, so the wake-up did not cause a drop and a
  // reconnect that isConnected() alone would hide.
  EXPECT_EQ(point.transitions(), std::vector<bool>{true});
  // A number without a name gives a fixed text and not a null pointer.
  EXPECT_STREQ(ThirdPartyEthernetRxThread::eventName(9), "ERR FRAMESTR??");
  ::close(peer);
}

TEST(EthernetRxThread, HundredsOfConnectAndHangUpCyclesLeaveNoDescriptorOrThread) {
  LoopbackServer server;
  server.listen();
  // Warm up whatever the first connection sets up once (log sinks, ...).
  {
    auto [peer, accepted] = tcpPair(server);
    TestProtocolConnection point(nullptr, nullptr);
    point.setFollows(false);
    point.adoptSocket(accepted);
    ASSERT_EQ(point.start(), 0);
    ::close(peer);
    ASSERT_TRUE(waitUntil([&] { return !point.isConnected(); }, 10s));
  }
  // Counted after the block above has ended and its connection is destroyed, so the baseline holds
  // the server's descriptor but nothing of a single link.
  const size_t fdsBefore = countEntries("/proc/self/fd");
  const size_t threadsBefore = countEntries("/proc/self/task");
  for (int i = 0; i < 100; ++i) {
    auto [peer, accepted] = tcpPair(server);
    ASSERT_GE(accepted, 0);
    TestProtocolConnection point(nullptr, nullptr);
    point.setFollows(false);
    point.adoptSocket(accepted);
    ASSERT_EQ(point.start(), 0);
    ASSERT_TRUE(sendText(peer, "x"));
    // Receiving the byte proves that the thread is up and reading before the link is taken down.
    ASSERT_TRUE(waitUntil([&] { return point.received() == "x"; }, 10s));
    // The hundred rounds alternate, so each side ends the link fifty times. The point is destroyed
    // at the end of its round, and both paths must release everything by then.
    if (i % 2 == 0) {
      ::close(peer);  // the peer hangs up
      ASSERT_TRUE(waitUntil([&] { return !point.isConnected(); }, 10s));
    } else {
      point.disconnect();  // this side gives up, from another thread
      ASSERT_TRUE(waitUntil([&] { return !point.isConnected(); }, 10s));
      ::close(peer);
    }
  }
  // The counts must match exactly, so one descriptor or thread left behind in a hundred rounds is
  // enough to fail.
  EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore);
  EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
}

// ---- UDP ---------------------------------------------------------------------

TEST(UDPServerThread, DeliversDatagramsCutTo256BytesAndRetriesABusyPort) {
  // Hold the port first (without SO_REUSEADDR), so the receiver must retry.
  const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address has port 0, so the kernel chooses. getsockname() then writes the choice into the
  // same structure, which also serves as the destination of the datagrams below.
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);

  LogCapture log;
  auto point = pointFrom(R"({"type": "udp", "ipAddress": "127.0.0.1", "port": )" + std::to_string(port) + "}", "udp1");
  // The receiver binds to the very address the blocker holds, so the two collide until the blocker
  // is closed.
  point->setUDPBindAddress("127.0.0.1");
  ASSERT_EQ(point->start(), 0);
  // Asking for at least two log lines as well as the failure text keeps the blocker in place
  // beyond the first message.
  ASSERT_TRUE(waitUntil([&] { return log.lines().size() >= 2 && log.contains("failed to bind"); }, 10s));
  EXPECT_FALSE(point->isConnected());
  ::close(blocker);
  ASSERT_TRUE(waitUntil([&] { return point->isConnected(); }, 10s));
  EXPECT_EQ(point->udpPort(), port);

  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const std::string big(300, 'b');
  ASSERT_EQ(::sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 300);
  ASSERT_EQ(::sendto(sender, "tail", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
  // There is one call per datagram. Of the 300 bytes the first 256 are delivered and the other 44
  // are lost; they do not turn up as a third call or in front of "tail".
  ASSERT_TRUE(waitUntil([&] { return point->receiveCalls() == 2; }, 10s));
  EXPECT_EQ(point->received(), std::string(256, 'b') + "tail");
  ::close(sender);

  ASSERT_TRUE(returnsPromptly([&] {
    point->udpThread()->end();
    point->udpThread()->join();
  }));
  EXPECT_FALSE(point->isConnected());
}

// ---- serial ------------------------------------------------------------------

class RecordingRxThread : public InterruptableRxThread {
 public:
  // The buffer holds 8 bytes, so the ten bytes written by the test below need at least two reads.
  RecordingRxThread() : InterruptableRxThread("RecordingRxThread", 8) {}
  // Runs on the receive thread while the test polls data() from its own, hence the lock in both.
  void onData(const uint8_t* bytes, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.append(reinterpret_cast<const char*>(bytes), length);
  }
  std::string data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  mutable std::mutex mutex_;
  std::string data_;
};

TEST(InterruptableRxThread, AHungUpOrFailingDescriptorIsDroppedUntilANewOneIsNotified) {
  LogCapture log;
  RecordingRxThread thread;
  int first[2];
  ASSERT_EQ(pipe(first), 0);
  thread.setFd(first[0]);
  ASSERT_TRUE(thread.start());
  ASSERT_EQ(write(first[1], "0123456789", 10), 10);  // more than one buffer
  ASSERT_TRUE(waitUntil([&] { return thread.data() == "0123456789"; }, 10s));

  ::close(first[1]);  // a read of 0 bytes
  // The thread stops watching the descriptor but does not close it: first[0] still belongs to the
  // test, which closes it at the end.
  ASSERT_TRUE(waitUntil([&] { return thread.watchedFd() == -1; }, 10s));
  EXPECT_TRUE(log.contains("hung up"));

  int second[2];
  ASSERT_EQ(pipe(second), 0);
  // The new descriptor is set first and the thread woken second. The thread is already waiting, so
  // it needs the wake-up to look at the new value; the first descriptor needed none because it was
  // set before start().
  thread.setFd(second[0]);
  thread.notify();
  ASSERT_EQ(write(second[1], "ab", 2), 2);
  ASSERT_TRUE(waitUntil([&] { return thread.data() == "0123456789ab"; }, 10s));

  // The owner closes the descriptor under the waiting thread: it is dropped,
  // the thread neither spins nor ends, and takes the next one up.
  log.clear();
  ::close(second[0]);
  thread.notify();
  // Either sign will do: the descriptor is already dropped, or the failed wait has been logged.
  ASSERT_TRUE(waitUntil([&] { return thread.watchedFd() == -1 || log.contains("select error"); }, 10s));
  int third[2];
  // The kernel hands out the lowest free number, so third[0] may well be the number that second[0]
  // had. The thread must take it up as a new descriptor all the same.
  ASSERT_EQ(pipe(third), 0);
  thread.setFd(third[0]);
  thread.notify();
  ASSERT_EQ(write(third[1], "c", 1), 1);
  ASSERT_TRUE(waitUntil([&] { return thread.data() == "0123456789abc"; }, 10s));

  // releaseFd returns once the thread has let go, so the owner may close.
  thread.releaseFd();
  EXPECT_EQ(thread.watchedFd(), -1);
  ASSERT_TRUE(returnsPromptly([&] {
    thread.end();
    thread.join();
  }));
  // first[1] and second[0] are missing because they were closed above. A second close could hit a
  // descriptor that has since been given the same number.
  for (int fd : {first[0], second[1], third[0], third[1]}) ::close(fd);
}

TEST(SerialRxThread, BytesFromAPseudoTerminalReachTheConnectionAndAStopReleasesThePort) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const int master = pty.master();
  const std::string slave = pty.slavePath();
  ASSERT_TRUE(zorvix::testkit::PseudoTerminal::linkDevInto(root));

  auto point = pointFrom(R"({"type": "serial", "port": ")" + slave + R"("})", "ser1");
  ASSERT_EQ(point->start(), 0);
  // Checked without waiting: the port is open by the time start() returns, unlike an outgoing TCP
  // link, which connects later on its thread.
  ASSERT_TRUE(point->isConnected());
  // What is written to the master side comes out of the slave side, the port the connection has
  // opened.
  ASSERT_EQ(write(master, "\x10\x02", 2), 2);
  ASSERT_TRUE(waitUntil([&] { return point->received() == "\x10\x02"; }, 10s));

  // Stopped and started again: the same thread takes the new descriptor.
  ThirdPartySerialRxThread* thread = point->serialThread();
  point->disconnect();
  EXPECT_FALSE(point->isConnected());
  // disconnect() makes the thread let go of the port but keeps the thread itself, which the second
  // start() is expected to use again.
  EXPECT_EQ(thread->watchedFd(), -1);
  ASSERT_EQ(point->start(), 0);
  EXPECT_EQ(point->serialThread(), thread);
  ASSERT_EQ(write(master, "\x03", 1), 1);
  ASSERT_TRUE(waitUntil([&] { return point->received() == "\x10\x02\x03"; }, 10s));
  point.reset();
}

TEST(RxThreads, EndReturnsPromptlyWhateverTheThreadWaitsFor) {
  // Periods of an hour: only the wake-up can end these waits.
  LoopbackServer refused;
  auto outgoing = pointFrom(R"({"type": "tcp", "ipAddress": "127.0.0.1", "port": )" +
                                std::to_string(refused.port()) + R"(, "server": true})",
                            "wait1");
  // Replaces the 20 ms from pointFrom(), and must come before start() so that the first pause
  // already lasts an hour.
  outgoing->setReconnectPeriod(std::chrono::hours(1));
  ASSERT_EQ(outgoing->start(), 0);
  // After the first refused attempt the thread has only its hour-long pause ahead, and that is the
  // wait to be interrupted.
  ASSERT_TRUE(waitUntil([&] { return outgoing->connectAttempts() >= 1; }, 10s));

  RecordingRxThread idle;  // no descriptor at all
  ASSERT_TRUE(idle.start());

  LoopbackServer server;
  server.listen();
  auto [peer, accepted] = tcpPair(server);
  TestProtocolConnection quiet(nullptr, nullptr);
  quiet.setFollows(false);
  quiet.adoptSocket(accepted);
  // The peer stays open and sends nothing until the end of the test, so this thread waits for data
  // that does not come.
  ASSERT_EQ(quiet.start(), 0);

  // Destroying the connection must wake and finish its thread by itself, without a call to end()
  // or join() from here.
  EXPECT_TRUE(returnsPromptly([&] { outgoing.reset(); }));
  EXPECT_TRUE(returnsPromptly([&] {
    idle.end();
    idle.join();
  }));
  EXPECT_TRUE(returnsPromptly([&] {
    // end() asks the thread to stop and join() waits until it has, so the deadline covers the
    // whole shutdown and not just the request.
    quiet.ethernetThread()->end();
    quiet.ethernetThread()->join();
  }));
  ::close(peer);
}

}  // namespace
