#pragma once
// A test's client of the event hub (or any newline protocol on loopback):
// sends lines and waits, with a deadline, for the lines that come back.
#include <chrono>
#include <string>

#include "multiviewer/cardlib/testing/LoopbackStream.h"

namespace zorvix::cardtest {

class HubLineClient : public LoopbackStream {
 public:
  using LoopbackStream::LoopbackStream;

  bool send(const std::string& bytes) { return sendRaw(bytes); }

  // The next whole line without its newline; "" with `ok` false when none
  // came within the deadline or the peer closed.
  std::string readLine(bool* ok = nullptr, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    size_t nl = std::string::npos;
    const bool got = fillUntil([&] { return (nl = pending_.find('\n')) != std::string::npos; },
                               std::chrono::steady_clock::now() + deadline);
    if (ok) *ok = got;
    if (!got) return "";
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
  }

  // Reads lines until one equals `line`; false when it never comes.
  bool waitForLine(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      bool ok = false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (readLine(&ok, left) == line) return true;
      if (!ok) return false;
    }
  }
};

}  // namespace zorvix::cardtest
