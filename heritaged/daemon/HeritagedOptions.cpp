/*
 * Turns heritaged's command line into a filled HeritagedOptions. Options that take a value are
 * registered on a zorvix::ProjectOptions by long name, each tied to a field, while the one-letter
 * flags reach a callback that sets booleans. Registration has to come before parseCommandLine,
 * whose result is returned unchanged.
 */
#include "heritaged/daemon/HeritagedOptions.h"

#include <arpa/inet.h>
#include <getopt.h>

#include "common/util/Utilities.h"

namespace heritaged {

namespace {

void printHelp(std::FILE* out) {
  // The defaults in parentheses, such as 5000 and 1000, repeat those of HeritagedOptions by hand,
  // so changing one means changing both places.
  std::fputs(
      "QZ Interface\n"
      "example usage:\n"
      " heritaged [options]\n"
      "options:\n"
      "  -m --redundant-master        Start in Redundant master mode (wait for active)\n"
      "  -t --hbus                    Enable HBus serial port\n"
      "  -v --verbose                 Verbose logging\n"
      "  -d --daemon                  Run in daemon mode\n"
      "  -h --help                    Show this help\n"
      "     --bus-port <port>         Bus dispatcher port (15000)\n"
      "     --hbus-device <path>      HBus serial port, with -t (/dev/ttyS3)\n"
      "     --hbus-echo-wait <ms>     Wait for each read of an echo (0: 200 us)\n"
      "     --ips-port <port>         Port of the gateways the links connect to (5000)\n"
      "     --ips-tick <ms>           Idle tick of a gateway link: probe after 6, leave 6 later (1000)\n"
      "     --listen <address>        Address the passthrough server binds (every address)\n"
      "     --passthrough-allow <a,b> Addresses passthrough clients may come from (any)\n",
      out);
}

}  // namespace

int parseOptions(int argc, char** argv, HeritagedOptions& options, std::FILE* err) {
  zorvix::ProjectOptions own("heritaged", err);
  own.addPort("bus-port", options.busPort);
  own.addText("hbus-device", options.hbusDevice);
  // The extra 0 admits zero, which has a meaning of its own here. --ips-tick is registered without
  // it, and a tick of 0 ends with status 1.
  own.addMilliseconds("hbus-echo-wait", options.hbusEchoWait, 0);
  own.addPort("ips-port", options.ipsPort);
  own.addMilliseconds("ips-tick", options.ipsTick);
  own.addNumericAddress("listen", options.listenAddress);
  own.addCustom("passthrough-allow", [&options](const std::string& value, std::string& why) {
    // A repeated option replaces the earlier list instead of adding to it.
    options.passthroughAllow.clear();
    for (const std::string& address : splitString(value, ',')) {
      in_addr parsed{};
      if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        why = "'" + address + "' is not a numeric IPv4 address";
        return false;
      }
      // As the server prints a peer's address, to compare with it.
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &parsed, text, sizeof text);
      options.passthroughAllow.emplace_back(text);
    }
    return true;
  });
  // No letter is followed by a colon, so none takes a value. Each long flag returns its letter, so
  // both spellings reach the same case.
  return own.parseCommandLine(argc, argv, "mtvdh",
                              {
                                  {"redundant-master", no_argument, nullptr, 'm'},
                                  {"hbus", no_argument, nullptr, 't'},
                                  {"verbose", no_argument, nullptr, 'v'},
                                  {"daemon", no_argument, nullptr, 'd'},
                                  {"help", no_argument, nullptr, 'h'},
                              },
                              [&](int letter, const char*) {
                                switch (letter) {
                                  case 'm': options.standby = true; break;
                                  case 't': options.hbus = true; break;
                                  case 'v': options.verbose = true; break;
                                  case 'd': options.daemon = true; break;
                                  // Help ends the parsing with exit code 0; the other flags return
                                  // -1 to go on.
                                  case 'h': printHelp(err); return 0;
                                }
                                return -1;
                              });
}

}  // namespace heritaged
