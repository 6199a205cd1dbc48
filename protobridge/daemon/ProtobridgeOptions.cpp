#include "protobridge/daemon/ProtobridgeOptions.h"

#include <getopt.h>

#include <vector>

#include "platform/Options.h"

namespace protobridge {

namespace {

void printHelp(std::FILE* out) {
  std::fputs(
      "Zorvicore Third Party Protocol Interface\n"
      "example usage:\n"
      " protobridge [options]\n"
      "options:\n"
      "  -m --redundant-master        Start in Redundant master mode (wait for active)\n"
      "  -v --verbose                 Verbose logging\n"
      "  -d --daemon                  Run in daemon mode\n"
      "  -h --help                    Show this help\n"
      "     --bus-port <port>         Bus dispatcher port (15000)\n"
      "     --listen <address>        Address every protocol listener binds (every address)\n",
      out);
}

}  // namespace

int parseOptions(int argc, char** argv, ProtobridgeOptions& options, std::FILE* err) {
  zorvix::ProjectOptions own("protobridge", err);
  own.addPort("bus-port", options.busPort);
  own.addNumericAddress("listen", options.listenAddress);
  const std::vector<option> table = own.longOptions({
      {"redundant-master", no_argument, nullptr, 'm'},
      {"verbose", no_argument, nullptr, 'v'},
      {"daemon", no_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
  });
  opterr = 0;
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  int c;
  while ((c = getopt_long(argc, argv, ":mvdh", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'm':
        options.standby = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'd':
        options.daemon = true;
        break;
      case 'h':
        printHelp(err);
        return 0;
      case ':':
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        std::fprintf(err, "%s: option `%s' requires an argument. Try --help.\n", argv[0], argv[optind - 1]);
        return 1;
      default:
        switch (own.take(c, optarg)) {
          case zorvix::ProjectOptions::kTaken:
            break;
          case zorvix::ProjectOptions::kBad:
            return 1;
          case zorvix::ProjectOptions::kNotMine:
            std::fprintf(err, "%s: option `-%c' is invalid: ignored. Try --help.\n", argv[0], optopt);
            return 1;
        }
        break;
    }
  }
  if (optind < argc) {
    std::fprintf(err, "%s: unexpected argument `%s'. Try --help.\n", argv[0], argv[optind]);
    return 1;
  }
  return -1;
}

}  // namespace protobridge
