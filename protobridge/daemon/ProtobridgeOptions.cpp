/*
 * Turns the command line into a ProtobridgeOptions: the bus port and listen address are stored by
 * the shared option parser, the single-letter switches by a callback. The caller gets -1 to go on,
 * 0 once help was shown, or the parser's own status for bad input.
 */
#include "protobridge/daemon/ProtobridgeOptions.h"

#include <getopt.h>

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
  // Messages about bad input go to err, the same stream the help uses.
  zorvix::ProjectOptions own("protobridge", err);
  // The field is bound by reference and keeps its present value as the default when the option is
  // not given.
  own.addPort("bus-port", options.busPort);
  own.addNumericAddress("listen", options.listenAddress);
  // Each letter here has to match a long option below and a case in the callback.
  return own.parseCommandLine(argc, argv, "mvdh",
                              {
                                  {"redundant-master", no_argument, nullptr, 'm'},
                                  {"verbose", no_argument, nullptr, 'v'},
                                  {"daemon", no_argument, nullptr, 'd'},
                                  {"help", no_argument, nullptr, 'h'},
                              },
                              [&](int letter, const char*) {
                                switch (letter) {
                                  case 'm': options.standby = true; break;
                                  case 'v': options.verbose = true; break;
                                  case 'd': options.daemon = true; break;
                                  case 'h': printHelp(err); return 0;
                                }
                                // -1 tells the parser to carry on with the next option; the 0
                                // after help ends it and becomes the result.
                                return -1;
                              });
}

}  // namespace protobridge
