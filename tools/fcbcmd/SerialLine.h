#pragma once
// The serial lines to the frame controller board: raw, 115200 baud, no
// hardware flow control, reads that wait for a byte (VMIN 1, VTIME 1).
#include <string>

namespace zorvix::fcb {

// Opens a port given as a frame path (never through a link planted at the
// device's name) and applies the settings; -1 after printing on stdout
// "open <port> failed <why>", "tcgetattr failed <why>" or "tcsetattr failed <why>".
int openSerial(const std::string& port);

// Reads one line a byte at a time, up to and including its newline or until a
// read gives nothing (an end, a hang-up, or no byte yet on a non-blocking
// port), waiting 1 ms after each byte that is not a newline. `line` keeps the
// first kMaxLine bytes; the rest of a longer line is read and dropped. The
// number of bytes read: 0 when the first read gave nothing.
size_t readLine(int fd, std::string& line);

}  // namespace zorvix::fcb
