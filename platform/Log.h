#pragma once
// The one log sink of every program: syslog on the frame. Log lines are
// printf-style, as the daemons define them; a test can capture them to check
// a behaviour that is defined by its log line.
#include <syslog.h>

#include <functional>
#include <string>

namespace zorvix {

// openlog() with the program's ident and facility, and the highest priority
// that is passed on (LOG_DEBUG passes everything).
void logOpen(const char* ident, int facility, int maxPriority = LOG_DEBUG);
void setLogMaxPriority(int maxPriority);

// syslog()-compatible: priority may carry a facility (LOG_USER|LOG_WARNING).
void zlog(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Whether a line of `priority` would reach a sink or syslog now; callers that
// build a line at some cost before zlog may skip it when not.
bool logWanted(int priority);

// Verbose mode, off until a program turns it on (its -v, or its log level
// set to debug): the lines a program prints on standard output for each
// message or picture it handles (a packet sent, a bitmap rebuilt, an object's
// address) appear only then, so that its output and a benchmark's stay
// readable.
void setVerbose(bool on);
bool verbose();

// Replaces syslog by a function receiving (priority without facility, text).
// An empty function restores syslog. Used by tests.
using LogSink = std::function<void(int priority, const std::string& line)>;
void setLogSink(LogSink sink);

}  // namespace zorvix
