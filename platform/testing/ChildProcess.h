#pragma once
// A built program run as a child process under a scratch root, for tests that
// talk to a daemon across its real process boundary. Its stdout and stderr go
// to a file the test can read; it is stopped with SIGTERM (SIGKILL when it
// does not end in time).
#include <sys/types.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/testing/WaitUntil.h"

namespace zorvix::testkit {

// The whole file, byte for byte; empty when it cannot be read.
std::string readHostFile(const std::string& hostPath);

class ChildProcess {
 public:
  // argv[0] is the program's path. The child runs with ZORVIX_ROOT=rootDir,
  // whichever root the test process has installed meanwhile, and writes its
  // output to `outputFile` (a host path), which is emptied first.
  ChildProcess(std::vector<std::string> argv, std::string rootDir, std::string outputFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program again with the same arguments (after stop()).
  void start();
  // SIGTERM and the exit status (-1 when it had to be killed or was killed by
  // a signal); the last status when it is not running.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits for the process to end by itself; its exit status, or -1 (killed)
  // when it is still running after `timeout`.
  int waitExit(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  std::string output() const { return readHostFile(outputFile_); }
  bool printed(const std::string& fragment) const { return output().find(fragment) != std::string::npos; }
  // The first capture of `pattern` in the output once it appears; empty
  // when it has not appeared within `timeout`.
  std::string waitForOutput(const std::regex& pattern,
                            std::chrono::milliseconds timeout = kMustComeWait) const;

 private:
  std::vector<std::string> argv_;
  std::string rootDir_;
  std::string outputFile_;
  pid_t pid_ = 0;
  int status_ = -1;
};

}  // namespace zorvix::testkit
