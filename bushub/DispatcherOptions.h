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
// Unknown options are ignored; -h is none of the frame's, so --help prints
// the options. The settings that tests and the demo use are the project's own
// options (listed by --help), strictly checked: a bad value is one error line
// and exit status 1.
#include <optional>
#include <string>
#include <vector>

#include "bushub/DispatcherSettings.h"

// Fills `settings`: -1 to go on, else the exit status of main: 1 (with one
// line on stderr naming the option) when a project option has a bad value or
// a password file cannot be read, 0 after --help.
// Passwords are read from files, so that they never show on a command line.
int parseDispatcherOptions(int argc, char** argv, DispatcherSettings& settings);

// Applies one -b or -n list, printing what it enables.
void applyBypassList(const std::string& text, bool notifications, std::optional<std::vector<int>>& list);
