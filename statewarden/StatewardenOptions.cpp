/*
 * Parses statewarden's command line into StatewardenOptions. Options with only a long name are
 * registered on the parser with their target fields, while the lettered ones go through a
 * callback. Both must be in place when parseCommandLine runs, since its result is handed straight
 * back to the caller.
 */
#include "statewarden/StatewardenOptions.h"

#include <getopt.h>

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
  // The long names map to the same letters as the short string, so one switch serves both
  // spellings: "--kvr" and "-b" both arrive as 'b'. The colon after p matches required_argument,
  // and the two lists have to be kept in step.
  return own.parseCommandLine(
      argc, argv, "vdhp:b",
      {
          {"logging", no_argument, nullptr, 'v'},
          {"daemon", no_argument, nullptr, 'd'},
          {"prefix", required_argument, nullptr, 'p'},
          {"kvr", no_argument, nullptr, 'b'},
          {"help", no_argument, nullptr, 'h'},
      },
      [&](int letter, const char* value) {
        switch (letter) {
          case 'v':
          case 'b':
            // Every level is logged anyway, and the product decides about
            // the hardware scans.
            break;
          case 'd': options.daemon = true; break;
          case 'p': options.prefix = value; break;
          // Returning 0 ends the program successfully after the help text; the -1 below lets
          // parsing go on.
          case 'h': printHelp(err); return 0;
        }
        return -1;
      },
      zorvix::ProjectOptions::Operands::kAccepted);
}

}  // namespace statewarden
