#include "statewarden/StatewardenOptions.h"

#include <getopt.h>

#include "common/util/Utilities.h"

namespace statewarden {

namespace {

enum LongOnly { OPT_BUS_PORT = 1000, OPT_SCAN_PERIOD, OPT_RECORD_COMMANDS };

void printHelp(std::FILE* out) {
  std::fputs(
      "statewarden.\n"
      "example usage: statewarden [options]\n"
      "options:\n"
      "  -v --logging                 Extended network logging\n"
      "  -d --daemon                  Run in daemon mode\n"
      "  -p --prefix <prefix_string>  Also listen for this prefix - for tunnelling state requests\n"
      "  -b --kvr                     KVR mode - do not perform Zorvix hardware scans\n"
      "  -h --help                    Show this help\n"
      "     --bus-port <port>         Bus dispatcher port on 127.0.0.1 (15000)\n"
      "     --scan-period <ms>        Period of the hardware scan (1000)\n"
      "     --record-commands <file>  Tests only: append platform commands to this file\n"
      "                               (under the path root) instead of running them\n",
      out);
}

}  // namespace

int parseOptions(int argc, char** argv, StatewardenOptions& options, std::FILE* err) {
  static const option kLong[] = {
      {"logging", no_argument, nullptr, 'v'},
      {"daemon", no_argument, nullptr, 'd'},
      {"prefix", required_argument, nullptr, 'p'},
      {"kvr", no_argument, nullptr, 'b'},
      {"help", no_argument, nullptr, 'h'},
      {"bus-port", required_argument, nullptr, OPT_BUS_PORT},
      {"scan-period", required_argument, nullptr, OPT_SCAN_PERIOD},
      {"record-commands", required_argument, nullptr, OPT_RECORD_COMMANDS},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, ":vdhp:b", kLong, nullptr)) != -1) {
    int n = 0;
    switch (c) {
      case 'v':
      case 'b':
        // Every level is logged anyway, and the product decides about the
        // hardware scans.
        break;
      case 'd':
        options.daemon = true;
        break;
      case 'p':
        options.prefix = optarg;
        break;
      case 'h':
        printHelp(err);
        return 0;
      case OPT_BUS_PORT:
        if (!parseLong(optarg, n) || n < 1 || n > 65535) {
          std::fprintf(err, "%s: --bus-port needs a port from 1 to 65535. Try --help.\n", argv[0]);
          return 1;
        }
        options.busPort = n;
        break;
      case OPT_SCAN_PERIOD:
        if (!parseLong(optarg, n) || n < 1) {
          std::fprintf(err, "%s: --scan-period needs a positive number of milliseconds. Try --help.\n", argv[0]);
          return 1;
        }
        options.scanPeriod = std::chrono::milliseconds(n);
        break;
      case OPT_RECORD_COMMANDS:
        options.recordCommands = optarg;
        break;
      case ':':
        std::fprintf(err, "%s: option `-%c' requires an argument. Try --help.\n", argv[0], optopt);
        return 1;
      default:
        std::fprintf(err, "%s: option `-%c' is invalid: ignored. Try --help.\n", argv[0], optopt);
        return 1;
    }
  }
  return -1;
}

}  // namespace statewarden
