// fanunitsim: a stand-in for an external fan unit. It connects to the frame's
// fan-unit server on loopback, prints each speed it is told
// ("fanunitsim: speed N") and answers each message with "ACK" or the text
// given. When the server is away or closes the connection it tries again
// every 200 ms.
//   fanunitsim --port N [--answer TEXT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Daemon.h"
#include "platform/Options.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "fanunitsim: a stand-in for an external fan unit\n"
               "  -h, --help       this help\n"
               "  --port N         the frame's fan-unit port on loopback (8877)\n"
               "  --answer TEXT    the answer to each message (ACK)\n");
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Reads 16-byte messages until the connection ends or `stop` is set.
void serve(int fd, const std::string& answer, const std::atomic<bool>& stop) {
  std::string bytes;
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    bytes.append(buffer, size_t(n));
    while (bytes.size() >= 16) {
      unsigned speed = 0;
      if (std::sscanf(bytes.substr(0, 16).c_str(), "fan_speed:%u", &speed) == 1) {
        std::printf("fanunitsim: speed %u\n", speed);
      } else {
        std::printf("fanunitsim: not a speed message\n");
      }
      std::fflush(stdout);
      bytes.erase(0, 16);
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  int port = 8877;
  std::string answer = "ACK";
  zorvix::ProjectOptions own("fanunitsim");
  own.addPort("port", port);
  own.addText("answer", answer);
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;

  zorvix::StopSignals stop;
  std::atomic<bool> stopping{false};
  std::thread unit([&] {
    while (!stopping.load()) {
      const int fd = connectTo(port);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      std::printf("fanunitsim: connected to port %d\n", port);
      std::fflush(stdout);
      serve(fd, answer, stopping);
      ::close(fd);
      if (!stopping.load()) std::printf("fanunitsim: connection ended\n");
    }
  });
  stop.wait();
  stopping = true;
  unit.join();
  return 0;
}
