#pragma once
// The frame's tagged log line: "<tag> : <message>" at LOG_CRIT, as every
// part of zorvixrouter logs.
namespace zorvix::frame {

void logTagged(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zorvix::frame
