#pragma once
// Switchboard's command line: the frame's options (getopt "dh:vc:qp:r:sl:w:n:")
// and the project's own --bus-port N, --tally-resend-ms N and --set-pause-ms N.
//
// -h (with or without its argument) and any option getopt does not know
// print the usage text to stderr and end the program with status 0; a bad
// project option value is one error line and status 1. -d detaches at once,
// during parsing; -v opens the log to every level. Numbers of -w and -n that
// do not read (or are below 0 or beyond int) are ignored; 0 selects the
// default. Later occurrences override earlier ones.
#include <chrono>
#include <cstdio>
#include <string>

struct SwitchboardOptions {
  static constexpr int kDefaultQueueDepth = 2;
  static constexpr int kDefaultWorkers = 100;
  static constexpr const char* kDefaultListsDirectory = "/tmp/";
  static constexpr const char* kDefaultDatabasesDirectory = "/zelk/app/tolka/node/userdata/databases/";

  bool daemon = false;
  bool verbose = false;
  std::string clearMode;     // -c: "status", "protect", "all", "destFollow"; others clear nothing
  bool quit = false;         // -q
  std::string listsDirectory;      // -p (frame path)
  std::string databasesDirectory;  // -r (frame path)
  bool print = false;        // -s
  std::string loadFile;      // -l (an absolute path is a frame path, under the root)
  int queueDepth = kDefaultQueueDepth;  // -w
  int maxWorkers = kDefaultWorkers;     // -n
  int busPort;                          // --bus-port (15000)
  std::chrono::milliseconds tallyResendPeriod{1000};  // --tally-resend-ms
  std::chrono::milliseconds setPause{10};             // --set-pause-ms: after each tie-line SET

  SwitchboardOptions();
};

// The usage text, as -h prints it.
void printUsage(std::FILE* out);

// -1 to go on, else the exit status of main. `detach` is called for -d
// (daemon(3) keeping the working folder; 0 on success).
int parseSwitchboardOptions(int argc, char** argv, SwitchboardOptions& options, std::FILE* err = stderr,
                            int (*detach)() = nullptr);
