/*
 * Runs a program as a child and follows it through its pid and its output file. start() forks and
 * execs, waitExit() reaps the child and records its status, and stop() is a SIGTERM followed by
 * waitExit(). A pid_ of zero or less means nothing is running, which lets start() run again and
 * makes stop() harmless when repeated.
 */
#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/Files.h"
#include "platform/testing/WaitUntil.h"

extern char** environ;

namespace zorvix::testkit {

std::string readHostFile(const std::string& hostPath) { return readWholeFile(hostPath).value_or(""); }

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string rootDir, std::string outputFile)
    : argv_(std::move(argv)), rootDir_(std::move(rootDir)), outputFile_(std::move(outputFile)) {
  start();
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::start() {
  if (pid_ > 0) return;
  // The inherited ZORVIX_ROOT is filtered out below, so the child sees just this one.
  std::vector<std::string> env{"ZORVIX_ROOT=" + rootDir_};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZORVIX_ROOT=", 12) != 0) env.emplace_back(*e);
  }
  // Built before the fork: the child only execs.
  std::vector<char*> cargv, cenv;
  // These pointers borrow from argv_ and env, so neither may change before the exec.
  for (auto& a : argv_) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  // Emptied here, so that nothing from an earlier run is read back.
  const int fd = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  if (pid_ == 0) {
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    // No PATH search happens here; a failed exec shows up as exit status 127.
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (fd >= 0) ::close(fd);
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  return waitExit(grace);
}

int ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  int status = 0;
  // WNOHANG yields 0 while the child still runs, so polling goes on until its pid comes back.
  if (waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status_ = -1;
  }
  // Once reaped, the pid may be reused by the system, so it must not be signalled again.
  pid_ = 0;
  return status_;
}

std::string ChildProcess::waitForOutput(const std::regex& pattern, std::chrono::milliseconds timeout) const {
  std::string found;
  waitUntil(
      [&] {
        const std::string text = output();
        std::smatch m;
        if (!std::regex_search(text, m, pattern)) return false;
        // A pattern without a group gives the whole match.
        found = m.size() > 1 ? m[1].str() : m[0].str();
        return true;
      },
      timeout);
  return found;
}

}  // namespace zorvix::testkit
