#include "protobridge/daemon/ProtobridgeOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include "common/util/Utilities.h"

namespace protobridge {

namespace {

enum LongOnly { OPT_BUS_PORT = 1000, OPT_LISTEN };

void printHelp(std::FILE* out) {
  std::fputs(
      "Zorvicore Third Party Protocol Interface\n"
      "example usage:\n"
      " protobridge [options]\n"
      "options:\n"
      "  -m --redundant-master        Start in Redundant master mode (wait for active)\n"
      "  -v --verbose                 Verbose logging\n"
      "  -d --daemon                  Run in daemon mode\n"
      "  -h --help                    Show this help\n",
      out);
}

bool isNumericAddress(const char* text) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text, buffer) == 1 || inet_pton(AF_INET6, text, buffer) == 1;
}

}  // namespace

int parseOptions(int argc, char** argv, ProtobridgeOptions& options, std::FILE* err) {
  static const option kLong[] = {
      {"redundant-master", no_argument, nullptr, 'm'},
      {"verbose", no_argument, nullptr, 'v'},
      {"daemon", no_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {"bus-port", required_argument, nullptr, OPT_BUS_PORT},
      {"listen", required_argument, nullptr, OPT_LISTEN},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":mvdh", kLong, nullptr)) != -1) {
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
      case OPT_BUS_PORT: {
        int n = 0;
        const std::string text = optarg;
        if (!parseLong(text, n) || n < 1 || n > 65535 || std::to_string(n) != text) {
          std::fprintf(err, "%s: --bus-port needs a port from 1 to 65535. Try --help.\n", argv[0]);
          return 1;
        }
        options.busPort = n;
        break;
      }
      case OPT_LISTEN:
        if (!isNumericAddress(optarg)) {
          std::fprintf(err, "%s: --listen needs a numeric IPv4 or IPv6 address. Try --help.\n", argv[0]);
          return 1;
        }
        options.listenAddress = optarg;
        break;
      case ':':
        std::fprintf(err, "%s: option `%s' requires an argument. Try --help.\n", argv[0], argv[optind - 1]);
        return 1;
      default:
        std::fprintf(err, "%s: option `-%c' is invalid: ignored. Try --help.\n", argv[0], optopt);
        return 1;
    }
  }
  if (optind < argc) {
    std::fprintf(err, "%s: unexpected argument `%s'. Try --help.\n", argv[0], argv[optind]);
    return 1;
  }
  return -1;
}

}  // namespace protobridge
