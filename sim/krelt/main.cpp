// kreltsim: a stand-in for the outside Krelt client. Sends one request to a
// frame's Krelt server on loopback and prints every reply frame that comes
// until the server has been quiet for --quiet-ms:
//   kreltsim --port N [--quiet-ms N] COMMAND [PAYLOAD]
// PAYLOAD is sent as given (text); "cmd 14 len 2: fa 00" is printed per frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Daemon.h"
#include "platform/Options.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "kreltsim: sends one Krelt request and prints the replies\n"
               "usage: kreltsim --port N [--quiet-ms N] COMMAND [PAYLOAD]\n"
               "  -h, --help       this help\n"
               "  --port N         the frame's Krelt port on loopback (9865)\n"
               "  --quiet-ms N     stop once no reply came for N ms (500)\n");
}

}  // namespace

// Exits with 1 for a bad command line and 2 when connecting or sending fails. Silence from the
// server is no error: the program then prints nothing and exits with 0.
int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  int port = 9865;
  std::chrono::milliseconds quiet{500};
  zorvix::ProjectOptions own("kreltsim");
  own.addPort("port", port);
  own.addMilliseconds("quiet-ms", quiet, 1);
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;
  // getopt leaves optind at the first argument that is not an option, so this is read after the
  // options are parsed.
  const int first = optind;
  if (first >= argc) {
    std::fprintf(stderr, "kreltsim: COMMAND missing\n");
    return 1;
  }
  char* end = nullptr;
  const long command = std::strtol(argv[first], &end, 10);
  // The end pointer rejects trailing text such as "14x"; the range is what the two command bytes
  // of the request can hold.
  if (*end != '\0' || command < 0 || command > 65535) {
    std::fprintf(stderr, "kreltsim: '%s' is not a command number 0..65535\n", argv[first]);
    return 1;
  }
  const std::string payload = first + 1 < argc ? argv[first + 1] : "";

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("kreltsim: connect");
    return 2;
  }
  // The header is two command bytes and four length bytes, high byte first. Command 14 with "hi"
  // goes out as 00 0e 00 00 00 02 68 69.
  std::string request{char(command >> 8), char(command & 0xFF)};
  const uint32_t n = uint32_t(payload.size());
  request += std::string{char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
  request += payload;
  // MSG_NOSIGNAL makes a closed connection an error to report instead of a signal that ends the
  // program.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    std::perror("kreltsim: send");
    return 2;
  }
  std::string bytes;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The quiet time starts anew after each chunk received, so a steady stream of replies is read
    // to its end.
    if (::poll(&p, 1, int(quiet.count())) != 1) break;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, size_t(got));
    // TCP keeps no frame borders: one chunk may hold several frames or part of one. Whole frames
    // are printed and removed, and the rest waits for more bytes.
    while (bytes.size() >= 6) {
      // The cast to uint8_t comes first, or a byte such as fa would be sign-extended and spoil the
      // length.
      const auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
      const uint32_t length = b(2) << 24 | b(3) << 16 | b(4) << 8 | b(5);
      if (bytes.size() < 6 + size_t(length)) break;
      std::printf("cmd %u len %u:", b(0) << 8 | b(1), length);
      for (uint32_t i = 0; i < length; ++i) std::printf(" %02x", b(6 + i));
      std::printf("\n");
      bytes.erase(0, 6 + size_t(length));
    }
  }
  ::close(fd);
  return 0;
}
