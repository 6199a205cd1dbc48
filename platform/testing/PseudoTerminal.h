#pragma once
// A pseudo-terminal pair for serial-port tests: the test holds the master
// end, the code under test opens the slave by its "/dev/pts/N" path. With a
// scratch root, `linkDevInto` makes that path reachable under the root (the
// root's /dev points at the real one).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/testing/ScratchRoot.h"

namespace zorvix::testkit {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ::close(master_);
      master_ = -1;
      return;
    }
    slavePath_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // Makes the slave's path resolve under `root`; false when the link fails.
  static bool linkDevInto(const ScratchRoot& root) {
    return ::symlink("/dev", root.path("/dev").c_str()) == 0;
  }

  // What is waiting on `fd` (either end) within `timeoutMs`; empty if nothing
  // came.
  static std::string readAvailable(int fd, int timeoutMs = 2000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return "";
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace zorvix::testkit
