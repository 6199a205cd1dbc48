#pragma once
// Makes every write that would grow a regular file fail with EFBIG, in this
// process and in the processes it starts meanwhile: the stand-in for a full or
// failing disk, which tests running as root cannot get from file modes.
#include <signal.h>
#include <sys/resource.h>

namespace zorvix::testkit {

class WriteBlocker {
 public:
  WriteBlocker() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    savedHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~WriteBlocker() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, savedHandler_);
  }
  WriteBlocker(const WriteBlocker&) = delete;
  WriteBlocker& operator=(const WriteBlocker&) = delete;

 private:
  rlimit saved_{};
  sighandler_t savedHandler_ = SIG_DFL;
};

}  // namespace zorvix::testkit
