#include "platform/CommandRunner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace zorvix {

namespace {

// execvp's argument array: pointers into `argv`, which outlives the call, and
// the closing null.
std::vector<char*> execArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Makes a close-on-exec pipe and forks. -1 (no pipe left open) when either
// fails; otherwise fork's result, with both ends open in both processes.
pid_t forkWithPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
  }
  return pid;
}

int waitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Under a path root (a test or the demo) a command named without a folder
// would be looked up on the host's PATH and act on the host (sudo, pkill,
// systemctl): it is refused instead. Programs named by a path still run.
bool refusedUnderRoot(const std::vector<std::string>& argv) {
  if (argv[0].find('/') != std::string::npos) return false;
  const std::string root = rootPrefix();
  if (root.empty()) return false;
  zlog(LOG_WARNING, "not running \"%s\": a command without a path would reach the host under the path root %s\n",
       argv[0].c_str(), root.c_str());
  return true;
}

}  // namespace

CommandResult SystemCommandRunner::run(const std::vector<std::string>& argv) {
  CommandResult result;
  ReadingChild child = startReading(argv);
  if (child.output < 0) return result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(child.output, buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const int status = finishReading(child);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult SystemCommandRunner::start(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty() || refusedUnderRoot(argv)) return result;
  std::vector<char*> args = execArgs(argv);
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it (O_CLOEXEC) without a word.
  int report[2];
  const pid_t pid = forkWithPipe(report);
  if (pid < 0) return result;
  if (pid == 0) {
    close(report[0]);
    setsid();
    pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      if (devnull > STDERR_FILENO) close(devnull);
    }
    execvp(args[0], args.data());
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  const int status = waitForChild(pid);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
  result.exitStatus = n > 0 ? 127 : 0;
  return result;
}

ReadingChild SystemCommandRunner::startReading(const std::vector<std::string>& argv) {
  ReadingChild child;
  if (argv.empty() || refusedUnderRoot(argv)) return child;
  std::vector<char*> args = execArgs(argv);
  int out[2];
  const pid_t pid = forkWithPipe(out);
  if (pid < 0) return child;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  child.pid = pid;
  child.output = out[0];
  return child;
}

ReadingChild CommandRunner::startReading(const std::vector<std::string>& argv) {
  ReadingChild child;
  const CommandResult result = run(argv);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return child;
  // A pipe holds 64 KiB: enough for the few lines a scripted answer carries.
  const ssize_t n = write(out[1], result.output.data(), result.output.size());
  (void)n;
  close(out[1]);
  child.output = out[0];
  return child;
}

int finishReading(ReadingChild& child) {
  if (child.output >= 0) close(child.output);
  child.output = -1;
  if (child.pid < 0) return -1;
  const int status = waitForChild(child.pid);
  child.pid = -1;
  return status;
}

CommandResult RecordingCommandRunner::run(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(argv);
  if (script_.empty()) return CommandResult{0, ""};
  CommandResult r = script_.front();
  script_.erase(script_.begin());
  return r;
}

void RecordingCommandRunner::script(CommandResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(result));
}

std::vector<std::vector<std::string>> RecordingCommandRunner::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void RecordingCommandRunner::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
  script_.clear();
}

namespace {
std::mutex gRunnerMutex;
std::shared_ptr<CommandRunner>& runnerSlot() {
  static std::shared_ptr<CommandRunner> runner = std::make_shared<SystemCommandRunner>();
  return runner;
}
}  // namespace

CommandRunner& commandRunner() {
  std::lock_guard<std::mutex> lock(gRunnerMutex);
  return *runnerSlot();
}

void setCommandRunner(std::shared_ptr<CommandRunner> runner) {
  std::lock_guard<std::mutex> lock(gRunnerMutex);
  runnerSlot() = runner ? std::move(runner) : std::make_shared<SystemCommandRunner>();
}

}  // namespace zorvix
