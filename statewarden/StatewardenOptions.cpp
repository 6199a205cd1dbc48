#include "statewarden/StatewardenOptions.h"

#include <getopt.h>

#include <vector>

#include "platform/Options.h"

namespace statewarden {

namespace {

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
      "                               (a frame path, under the path root) instead of running them\n",
      out);
}

}  // namespace

int parseOptions(int argc, char** argv, StatewardenOptions& options, std::FILE* err) {
  zorvix::ProjectOptions own("statewarden", err);
  own.addPort("bus-port", options.busPort);
  own.addMilliseconds("scan-period", options.scanPeriod);
  own.addPath("record-commands", options.recordCommands);
  const std::vector<option> table = own.longOptions({
      {"logging", no_argument, nullptr, 'v'},
      {"daemon", no_argument, nullptr, 'd'},
      {"prefix", required_argument, nullptr, 'p'},
      {"kvr", no_argument, nullptr, 'b'},
      {"help", no_argument, nullptr, 'h'},
  });
  opterr = 0;
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  int c;
  while ((c = getopt_long(argc, argv, ":vdhp:b", table.data(), nullptr)) != -1) {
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
      case ':':
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        std::fprintf(err, "%s: option `-%c' requires an argument. Try --help.\n", argv[0], optopt);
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
  return -1;
}

}  // namespace statewarden
