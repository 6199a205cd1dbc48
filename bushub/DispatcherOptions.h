#pragma once
// bushub's command line:
//   -d            become a daemon
//   -p            profile mode: end at the first client hang-up
//   -v            log every level
//   -u host       also link to the dispatcher of the frame at host (host:port
//                 for a dispatcher on another port than 15000)
//   -b list       connIDs (comma-separated) that receive every routed message
//   -n list       connIDs that receive every routed NOT
//   -q            write the queue statistics file
// Unknown options are ignored. The settings that tests and the demo use are
// the project's own options, strictly checked (a bad value is one error line
// and exit status 1):
//   --port N                 (15000; 0 picks a free port, announced on stdout)
//   --listen ADDRESS         listen on one address only (default: every address)
//   --login-timeout-ms N     (20000)
//   --silence-timeout-ms N   (40000)
//   --tick-ms N              how often time-outs and statistics run (1000)
//   --packet-log-size BYTES  rotation size of the packet log (4 MiB)
//   --password-file PATH     a login must carry the password held in this
//                            file (a host path)
//   --peer-password-file PATH
//                            the peer links log in at the other frames'
//                            dispatchers with the password held in this file
//                            (a host path)
//   --peer-reconnect-ms N    wait between a peer link's connection attempts (1000)
//   --send-queue-bytes BYTES bytes queued for one connection before its
//                            messages are dropped (64 MiB; at least one
//                            largest frame)
//   --prelogin-frame-limit BYTES
//                            a longer frame before the login closes the
//                            connection (65536)
//   --unparseable-limit BYTES
//                            so many bytes in a row that make no message
//                            close the connection (1 MiB; 0: never)
#include <optional>
#include <string>
#include <vector>

#include "bushub/DispatcherSettings.h"

// Fills `settings`; false (with one line on stderr naming the option) when a
// project option has a bad value or a password file cannot be read.
// Passwords are read from files, so that they never show on a command line.
bool parseDispatcherOptions(int argc, char** argv, DispatcherSettings& settings);

// Applies one -b or -n list, printing what it enables.
void applyBypassList(const std::string& text, bool notifications, std::optional<std::vector<int>>& list);
