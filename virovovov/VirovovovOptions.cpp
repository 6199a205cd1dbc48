/*
 * Binds each command-line option to the field of VirovovovOptions that the discovery loop, the
 * notices or the start-up retry later reads, then runs the parse. The optional network file and
 * the form of the listen address are checked only after that parse, since both depend on its
 * result. A status of 0 or more ends the program in main before any socket is opened.
 */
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
  own.addPort("bus-port", options.notices.busPort);
  own.addPort("name-port", options.notices.namePort);
  own.addMilliseconds("slp-pause-ms", options.notices.slpPause, 0);
  own.addMilliseconds("connect-timeout-ms", options.notices.connectTimeout);
  own.addMilliseconds("send-hold-ms", options.notices.sendHold);
  const int status = own.parseOwnCommandLine(argc, argv, [err] {
    std::fputs(
        "usage: virovovov [network file]\n"
        "  the network file is used when its name holds \"network.conf\" (/zelk/etc/network.conf)\n"
        "  -h, --help            this help\n"
        "  --listen ADDR         the IPv4 address of the interface that joins the group and sends (any)\n"
        "  --port N              the discovery port on group 225.1.1.1 (5555)\n"
        "  --join-pause-ms N     the pause before joining the group (5000)\n"
        "  --receive-ms N        the receive time-out, the clock of eth0's state and locate (1000)\n"
        "  --retry-ms N          between reads of a network file that cannot be opened (2000)\n"
        "  --bus-port N          the bus on 127.0.0.1 that the locate alarm goes to (15000)\n"
        "  --name-port N         the UDP port on localhost the frame-name datagram goes to (15000)\n"
        "  --slp-pause-ms N      the pause before an SLP registration (5000)\n"
        "  --connect-timeout-ms N  how long the locate alarm waits for the bus (2000)\n"
        "  --send-hold-ms N      how long the bus connection stays after the locate alarm (100)\n",
        err);
  });
  // Help or a bad option ends here, so the checks below see only a completed parse.
  if (status >= 0) return status;
  // getopt leaves optind at the first argument that is not an option, so it means something only
  // after the parse. Further arguments are not looked at.
  if (optind < argc) {
    const std::string file = argv[optind];
    // The match may sit anywhere in the path: "/tmp/network.conf.test" is taken, while
    // "/tmp/unit.conf" or a path of 515 characters is passed over without a message and the
    // default stays.
    if (file.find("network.conf") != std::string::npos && file.size() <= kMaxNetworkFile) options.networkFile = file;
  }
  // The discovery group is IPv4, so a colon, as in "::1", ends the start with status 1. Empty
  // means any interface and passes.
  if (!options.loop.listen.empty() && options.loop.listen.find(':') != std::string::npos) {
    std::fprintf(err, "virovovov: --listen: '%s' is not an IPv4 address\n", options.loop.listen.c_str());
    return 1;
  }
  return -1;
}

}  // namespace virovovov
