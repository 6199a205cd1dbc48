#pragma once
// fcbcmd's two modes, each on a port opened by the caller.
#include <string>

namespace zorvix::fcb {

// The board's default ports and files, frame paths.
constexpr const char* kListenerPort = "/dev/ttyPS1";
constexpr const char* kDetailsFile = "/zelk/etc/fcb_details.conf";
constexpr const char* kHvkiMarker = "/zelk/etc/hvkiControlMode";
constexpr const char* kHvkiScript = "/zelk/bin/hvki-cmd.sh";

// Sends `command` and a newline and waits for the answer for `polls` polls of
// 100 ms: 0 when a line came (printed as "response : <line>"), 1 when none
// did ("no response."). Closes the port.
int runCommand(int fd, const std::string& command, int polls);

// Serves the board's reports until the line ends, acknowledging every line
// with "OK" and keeping the details file (a frame path), the control-mode
// marker and the network script in step. Closes the port.
void runListener(int fd, const std::string& detailsFile);

}  // namespace zorvix::fcb
