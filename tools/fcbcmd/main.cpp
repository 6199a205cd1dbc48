// fcbcmd [-d] [-c 1|2 command] [-p path] [-t seconds] [--device PATH]:
// the frame controller board's serial lines. -c sends one command to the
// board and prints its answer; -d listens for the board's reports. A word it
// does not take (a port other than 1 or 2, a second command, a word without
// -c) prints the usage and ends with 1 before any port is opened.
#include <getopt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Daemon.h"
#include "platform/Options.h"
#include "tools/fcbcmd/FcbTool.h"
#include "tools/fcbcmd/SerialLine.h"

namespace {

constexpr int kPollsPerSecond = 10;
constexpr int kDefaultPolls = 50;

void usage(const char* program) {
  std::fprintf(stderr, "Usage: %s [-d] [-c 1|2 command]\n", program);
  std::fprintf(stderr, "command is one of IPADDR=<ip>|NETMASK=<nm>|GATEWAY=<gw>|APPLY\n");
}

void help(const char* program) {
  usage(program);
  std::fprintf(stderr,
               "  -c 1|2 command  send the command on /dev/ttyS1 or /dev/ttyS2 and print the answer\n"
               "  -d              listen for the board's reports on /dev/ttyPS1\n"
               "  -p path         the details file (default /zelk/etc/fcb_details.conf)\n"
               "  -t seconds      how long to wait for an answer (default 5)\n"
               "  --device PATH   the port of the mode, a frame path\n"
               "  --help          this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  enum Mode { kNone, kCommand, kListen } mode = kNone;
  std::string port;
  std::string device;
  std::string details = zorvix::fcb::kDetailsFile;
  int polls = kDefaultPolls;

  zorvix::ProjectOptions own("fcbcmd");
  own.addPath("device", device);
  const auto table = own.longOptions({{"help", no_argument, nullptr, 'h'}});
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, "dc:p:t:", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd':
        mode = kListen;
        break;
      case 'c': {
        // Only the two command ports: another number would end in "done."
        // with status 0, the command sent nowhere.
        const std::string n = optarg;
        if (n != "1" && n != "2") {
          usage(argv[0]);
          return 1;
        }
        mode = kCommand;
        port = "/dev/ttyS" + n;
        break;
      }
      case 'p':
        details = optarg;
        break;
      case 't': {
        unsigned long long seconds = 0;
        if (!zorvix::parseWholeNumber(optarg, 0, INT_MAX / kPollsPerSecond, seconds)) {
          std::fprintf(stderr, "fcbcmd: -t: '%s' is not a whole number of seconds from 0 to %d\n", optarg,
                       INT_MAX / kPollsPerSecond);
          return 1;
        }
        polls = static_cast<int>(seconds) * kPollsPerSecond;
        break;
      }
      case 'h':
        help(argv[0]);
        return 0;
      case '?':
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        usage(argv[0]);
        return 1;
      default:
        if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
        break;
    }
  }

  // Words after the options: the command mode's one command, nothing else.
  if (argc - optind > (mode == kCommand ? 1 : 0)) {
    usage(argv[0]);
    return 1;
  }
  if (mode == kCommand) {
    const std::string command = optind < argc ? argv[optind] : "";
    if (command.empty()) {
      std::fprintf(stderr, "Command is required\n");
      return 1;
    }
    std::printf("cmd: %s\n", command.c_str());
    const int fd = zorvix::fcb::openSerial(device.empty() ? port : device);
    if (fd < 0) return 1;
    const int status = zorvix::fcb::runCommand(fd, command, polls);
    std::printf("done.\n");
    return status;
  }
  if (mode == kListen) {
    const int fd = zorvix::fcb::openSerial(device.empty() ? zorvix::fcb::kListenerPort : device);
    if (fd < 0) return 1;
    zorvix::fcb::runListener(fd, details);
  }
  std::printf("done.\n");
  return 0;
}
