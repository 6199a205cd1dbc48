#pragma once
// peerlinkd's command line: the frame's options (-d, -v, -m) and the
// project's own, listed by --help; unknown options are ignored, and a bad
// value of the project's options is one error line and exit status 1.
// Without a password file no password is sent.
#include <chrono>
#include <optional>
#include <string>

#include "peerlinkd/ZorvixInterfaceClient.h"
#include "platform/Options.h"

struct PeerlinkdOptions {
  bool daemonize = false;
  bool verbose = false;
  bool standby = false;
  std::string host = "localhost";
  int port = zorvix::kBusPort;
  std::string databases = ZorvixInterfaceClient::kDatabasesDirectory;
  std::chrono::milliseconds reconnect{1000};
  std::optional<std::string> password;
  std::optional<std::string> peerPassword;
};

// -1 to go on, else the exit status of main: 1 after a bad value (reported),
// 0 after --help (on standard output).
int parsePeerlinkdOptions(int argc, char** argv, PeerlinkdOptions& o);
