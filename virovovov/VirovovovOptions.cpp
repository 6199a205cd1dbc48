#include "virovovov/VirovovovOptions.h"

#include <getopt.h>

#include "platform/Options.h"

namespace virovovov {

namespace {

// The argument names the network file only when it looks like one.
constexpr size_t kMaxNetworkFile = 514;

}  // namespace

int parseOptions(int argc, char** argv, VirovovovOptions& options, std::FILE* err) {
  zorvix::ProjectOptions own("virovovov", err);
  own.addNumericAddress("listen", options.loop.listen);
  own.addPort("port", options.loop.port);
  own.addMilliseconds("join-pause-ms", options.loop.joinPause, 0);
  own.addMilliseconds("receive-ms", options.loop.receiveTimeout);
  own.addMilliseconds("retry-ms", options.retry);
  const int status = own.parseOwnCommandLine(argc, argv, [err] {
    std::fputs(
        "usage: virovovov [network file]\n"
        "  the network file is used when its name holds \"network.conf\" (/zelk/etc/network.conf)\n"
        "  -h, --help            this help\n"
        "  --listen ADDR         the IPv4 address of the interface that joins the group and sends (any)\n"
        "  --port N              the discovery port on group 225.1.1.1 (5555)\n"
        "  --join-pause-ms N     the pause before joining the group (5000)\n"
        "  --receive-ms N        the receive time-out, the clock of eth0's state and locate (1000)\n"
        "  --retry-ms N          between reads of a network file that cannot be opened (2000)\n",
        err);
  });
  if (status >= 0) return status;
  if (optind < argc) {
    const std::string file = argv[optind];
    if (file.find("network.conf") != std::string::npos && file.size() <= kMaxNetworkFile) options.networkFile = file;
  }
  if (!options.loop.listen.empty() && options.loop.listen.find(':') != std::string::npos) {
    std::fprintf(err, "virovovov: --listen: '%s' is not an IPv4 address\n", options.loop.listen.c_str());
    return 1;
  }
  return -1;
}

}  // namespace virovovov
