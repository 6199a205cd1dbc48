// Client bytes into a dispatcher connection: framing, header and body
// parsing, login, subscriptions and the requests the dispatcher answers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  {
    TolkInternalConnection connection(fixture.server.get(), fds[0], "TLKNativeFuzz", "127.0.0.1");
    // Half the inputs start logged in, so the logged-in paths are reached.
    if (size > 0 && (data[0] & 1)) {
      const std::string login = frameMessage(
          "[\"SET\", \"system.connection\", 12, 0, 0]\n{\"id\":\"l\",\"param\":{\"login\":{\"connID\":12}}}");
      connection.receive(login.data(), login.size());
    }
    connection.receive(reinterpret_cast<const char*>(data), size);
    // Read back what was answered, so the sender is never stuck on a full socket.
    char sink[65536];
    while (read(fds[1], sink, sizeof sink) > 0) {
    }
  }
  close(fds[1]);
  return 0;
}
