#pragma once
// zorvixrouter's tagged log line: "<tag> : <message>" at LOG_CRIT. A message
// longer than 100 characters goes out in pieces of 100, each with the tag,
// so that no syslog line is cut mid-record. Outside text (names from the
// bus) is passed as an argument, never as part of the format.
namespace zorvix::boards {

void logTagged(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zorvix::boards
