/*
 * Reads the command line into SwitchboardOptions with getopt_long, one option at a time from left
 * to right. Short options are handled in the switch, while the long ones are registered with a
 * ProjectOptions object that also judges their values. Some options act during parsing rather than
 * only being recorded: detaching, opening the log and printing the worker settings. The result is
 * an exit status for main, or -1 when the program should go on.
 */
#include "Switchboard/daemon/SwitchboardOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Options.h"

using zorvix::zlog;

namespace {

struct UsageLine {
  const char* option;
  const char* help;
};

const UsageLine kUsage[] = {
    {"-h", "Display this help menu"},
    {"-d", "Run as daemon"},
    {"-v", "Verbose mode - output profiling info to stderr"},
    {"-c <mode>", "Clear NV RAM"},
    {"-q", "Quit immediately (useful for clear)"},
    {"-p <path>", "Path to db_active"},
    {"-r <path>", "Path to tolkaview databases"},
    {"-s", "Output SRAM status to stdout in JSON format"},
    {"-l <file>", "Load status from file in JSON format and write to SRAM"},
    {"-w <depth>", "Workqueue depth per thread (default 2)"},
    {"-n <count>", "Number of worker threads (default 100)"},
    {"--bus-port <port>", "Bus dispatcher port on localhost (15000)"},
    {"--tally-resend-ms <ms>", "Period of the routed tally re-send (1000)"},
    {"--set-pause-ms <ms>", "Pause after each tie-line take SET (10)"},
};

// The second argument 0 makes daemon(3) point stdin, stdout and stderr at /dev/null, so text
// printed after a successful -d is not seen.
int detachKeepingFolder() { return ::daemon(1, 0); }

// A count for -w or -n: the number when it reads and fits, 0 giving the
// default; false (option ignored) otherwise.
bool readCount(const char* text, int defaultValue, int& out) {
  int value = 0;
  // On failure out keeps its value: "-w 5 -w x" leaves a depth of 5, while "-w 5 -w 0" goes back
  // to the default of 2.
  if (text == nullptr || !parseLong(text, value, 10) || value < 0) return false;
  out = value == 0 ? defaultValue : value;
  return true;
}

}  // namespace

SwitchboardOptions::SwitchboardOptions() : busPort(zorvix::kBusPort) {}

void printUsage(std::FILE* out) {
  std::fprintf(out, "Switchboard\n");
  std::fprintf(out, "  OPTIONS:\n");
  for (const UsageLine& line : kUsage) std::fprintf(out, "      %-26s%s\n", line.option, line.help);
}

int parseSwitchboardOptions(int argc, char** argv, SwitchboardOptions& options, std::FILE* err,
                            int (*detach)()) {
  if (detach == nullptr) detach = detachKeepingFolder;
  zorvix::ProjectOptions own("Switchboard", err);
  own.addPort("bus-port", options.busPort);
  own.addMilliseconds("tally-resend-ms", options.tallyResendPeriod);
  own.addMilliseconds("set-pause-ms", options.setPause, 0);
  const std::vector<option> table = own.longOptions();
  // Silences getopt's own error lines; the cases below decide what is printed.
  opterr = 0;
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  int c;
  // The leading colon makes getopt return ':' for an option without its argument, instead of '?'.
  // Since h is declared with an argument, a bare -h at the end of the line arrives as ':' and not
  // as 'h'.
  while ((c = getopt_long(argc, argv, ":dh:vc:qp:r:sl:w:n:", table.data(), nullptr)) != -1) {
    switch (c) {
      case 'd': {
        options.daemon = true;
        // Options after -d are handled in the detached process. A failed detach is only logged,
        // and parsing goes on in the foreground with options.daemon still true.
        const int result = detach();
        if (result != 0) zlog(LOG_INFO, "Daemon Error:%d\n", result);
        break;
      }
      case 'v':
        options.verbose = true;
        zorvix::setLogMaxPriority(LOG_DEBUG);
        zlog(LOG_INFO, "verbose logging enabled.\n");
        break;
      case 'c':
        options.clearMode = optarg;
        break;
      case 'q':
        options.quit = true;
        break;
      case 'p':
        options.listsDirectory = optarg;
        break;
      case 'r':
        options.databasesDirectory = optarg;
        break;
      case 's':
        options.print = true;
        break;
      case 'l':
        options.loadFile = optarg;
        break;
      case 'w':
        if (readCount(optarg, SwitchboardOptions::kDefaultQueueDepth, options.queueDepth)) {
          std::printf("Worker Thread Queue Depth=%d\n", options.queueDepth);
        }
        break;
      case 'n':
        if (readCount(optarg, SwitchboardOptions::kDefaultWorkers, options.maxWorkers)) {
          std::printf("Number of Worker Threads=%d\n", options.maxWorkers);
        }
        break;
      case 'h':
        printUsage(err);
        return 0;
      case ':':
        // A project option without its value is an error; -h without its
        // argument, or any other, is a call for help.
        if (own.missingValue(optopt) == zorvix::ProjectOptions::kBad) return 1;
        printUsage(err);
        return 0;
      default:
        // Long option codes and getopt's '?' for an unknown option both land here, and take()
        // tells them apart.
        switch (own.take(c, optarg)) {
          case zorvix::ProjectOptions::kTaken:
            break;
          case zorvix::ProjectOptions::kBad:
            return 1;
          case zorvix::ProjectOptions::kNotMine:
            printUsage(err);
            return 0;
        }
        break;
    }
  }
  // Pushes out the lines printed for -w and -n before the program goes on, as stdout is buffered
  // when it is not a terminal.
  std::fflush(stdout);
  return -1;
}
