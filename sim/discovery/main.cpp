// discoveryclient: the configuration tool's side of virovovov's discovery
// protocol. It sends one request to the group and prints every datagram the
// units put on the group until --wait-ms passes without one (or --count of
// them came); exit status 0 when something came, 1 when nothing did.
//   discoveryclient [options] get INDEX | set INDEX VALUE | reset INDEX
#include <chrono>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/Daemon.h"
#include "platform/Options.h"
#include "sim/discovery/DiscoveryClient.h"

namespace {

void printUsage() {
  std::fputs(
      "usage: discoveryclient [options] get INDEX | set INDEX VALUE | reset INDEX\n"
      "  sends one request (INDEX in hexadecimal, 1 to D) and prints what comes back on the group\n"
      "  -h, --help         this help\n"
      "  --listen ADDR      the IPv4 address of the interface to join and send on (any)\n"
      "  --port N           the discovery port on group 225.1.1.1 (5555)\n"
      "  --target MAC       the unit's 12 hex digits (000000000000: every unit; a get only)\n"
      "  --source ID        this tool's name in the request (0A0B0C0D0E0F)\n"
      "  --wait-ms N        how long to wait for one more datagram (2000)\n"
      "  --count N          stop after N datagrams (0: no limit)\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  std::string listen;
  int port = 5555;
  std::string target = "000000000000";
  std::string source = "0A0B0C0D0E0F";
  std::chrono::milliseconds wait{2000};
  size_t count = 0;
  zorvix::ProjectOptions own("discoveryclient");
  own.addNumericAddress("listen", listen);
  own.addPort("port", port);
  own.addText("target", target);
  own.addText("source", source);
  own.addMilliseconds("wait-ms", wait);
  own.addCount("count", count);
  // A result of zero or more is the exit status to leave with; a negative one means carry on.
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;

  // optind is the first argument the option parser left over, so this counts the verb and its
  // operands.
  const int left = argc - optind;
  const std::string verb = left > 0 ? argv[optind] : "";
  const int operation = verb == "set" ? 1 : verb == "reset" ? 2 : verb == "get" ? 3 : 0;
  // "set" needs three words, the verb, index and value, while "get" and "reset" need two. Passing
  // this check is what makes the argv accesses below valid.
  if (operation == 0 || left != (operation == 1 ? 3 : 2)) {
    printUsage();
    return 1;
  }
  char* end = nullptr;
  const long index = std::strtol(argv[optind + 1], &end, 16);
  // Trailing characters leave `end` short of the terminator, so "1G" is refused. A number too
  // large for long comes back as LONG_MAX or LONG_MIN, which the bounds refuse too.
  if (*end != '\0' || index < 0 || index > 0xFF) {
    std::fprintf(stderr, "discoveryclient: '%s' is not a hexadecimal index\n", argv[optind + 1]);
    return 1;
  }
  try {
    // The client joins the group before the request goes out, so an answer that comes at once is
    // queued on the socket, not missed.
    zorvix::sim::DiscoveryClient client("225.1.1.1", port, listen);
    const auto value = operation == 1 ? std::optional<std::string>(argv[optind + 2]) : std::nullopt;
    const std::string request = zorvix::sim::DiscoveryClient::request(target, source, operation, int(index), value);
    client.send(request);
    std::printf("sent: %s\n", request.c_str());
    size_t received = 0;
    // Each pass starts a fresh wait, so the limit applies to the gap between datagrams and not to
    // the whole run: with 2000 ms, one arriving every 1500 ms keeps the loop going until `count`
    // is reached. A count of 0 leaves silence as the only normal end.
    while (count == 0 || received < count) {
      const auto datagram = client.receive(wait);
      if (!datagram) break;
      std::printf("received: %s\n", datagram->c_str());
      ++received;
    }
    return received > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    // Socket setup and send failures arrive here as exceptions and share exit status 1 with a run
    // that received nothing.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
