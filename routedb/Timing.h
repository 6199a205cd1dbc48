#pragma once
// Timing checkpoints of the table readers and the packer. Off unless the
// program turns them on (the packer's -v); the route controller never does.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>

namespace TlkDB {

extern std::atomic<bool> timingEnabled;

using TimeMark = std::chrono::steady_clock::time_point;

// With timing on: "<label>: <whole ms since mark> ms" and a line end, then
// the mark moves to now. With timing off nothing happens, the mark included.
void logElapsed(TimeMark& mark, const std::string& label, std::ostream& out = std::cerr);

}  // namespace TlkDB
