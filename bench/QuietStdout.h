#pragma once
// Standard output goes to /dev/null while one of these lives, so that what
// the code under measurement prints costs nothing and buries no result; the
// results are printed after it, to the saved standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zorvix::bench {

class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

}  // namespace zorvix::bench
