// Client bytes into a dispatcher connection: framing, header and body
// parsing, login, subscriptions and the requests the dispatcher answers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bushub/TolkaServerThread.h"
#include "platform/Log.h"

namespace {

struct Fixture {
  Fixture() {
    zorvix::setLogSink([](int, const std::string&) {});
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    DispatcherSettings settings;
    settings.filterBypass = std::vector<int>{0};
    server = std::make_unique<TolkaServerThread>(settings);
  }
  std::unique_ptr<TolkaServerThread> server;
};

}  // namespace

// Connections are kept between inputs (a sender thread per input would make
// the target slow); the logged-out one is replaced once an input logs it in.
struct Client {
  int peer = -1;
  std::unique_ptr<TolkInternalConnection> connection;
  bool closed = false;  // the dispatcher would have closed it

  void open(TolkaServerThread* server, bool loggedIn) {
    connection.reset();
    closed = false;
    if (peer >= 0) close(peer);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    peer = fds[1];
    connection = std::make_unique<TolkInternalConnection>(server, fds[0], "TLKNativeFuzz", "127.0.0.1");
    if (loggedIn) {
      const std::string login = frameMessage(
          "[\"SET\", \"system.connection\", 12, 0, 0]\n{\"id\":\"l\",\"param\":{\"login\":{\"connID\":12}}}");
      connection->receive(login.data(), login.size());
    }
  }
  // Reads back what was answered, so the sender is never stuck on a full socket.
  void drain() {
    char sink[65536];
    while (read(peer, sink, sizeof sink) > 0) {
    }
  }
};

// libFuzzer's leak check between inputs stops every thread where it stands.
// With the senders writing on their own threads it has reported a sender's
// queue memory as leaked under load, although the same runs checked at exit
// (every connection closed and its thread joined) leak nothing. The check
// between inputs is turned off for this target; the one at exit stays.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args(*argv, *argv + *argc);
  static char noLeakCheckBetweenInputs[] = "-detect_leaks=0";
  args.push_back(noLeakCheckBetweenInputs);
  args.push_back(nullptr);
  *argv = args.data();
  *argc = int(args.size()) - 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  static Client loggedOut, loggedIn;
  if (!loggedIn.connection) loggedIn.open(fixture.server.get(), true);
  if (!loggedOut.connection || loggedOut.closed || loggedOut.connection->isLoggedIn() ||
      loggedOut.connection->isFinished()) {
    loggedOut.open(fixture.server.get(), false);
  }
  if (loggedIn.closed || loggedIn.connection->isFinished()) loggedIn.open(fixture.server.get(), true);
  // The first byte picks the connection, so the logged-in paths are reached.
  Client& client = (size > 0 && (data[0] & 1)) ? loggedIn : loggedOut;
  if (!client.connection->receive(reinterpret_cast<const char*>(data), size)) client.closed = true;
  client.drain();
  return 0;
}
