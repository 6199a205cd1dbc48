#pragma once
// Runs platform commands (init scripts, ifconfig, reboot, ...) from an
// argument vector; nothing is ever handed to a shell, so no text from the bus
// or a file can change what runs. Tests install a RecordingCommandRunner.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvix {

struct CommandResult {
  int exitStatus = -1;   // exit code, or -1 when the command could not run
  std::string output;    // what the command wrote on stdout
};

// A command left running with its standard output on a pipe the caller reads
// (an event loop, a line at a time). The caller closes `output` and reaps the
// child with finishReading().
struct ReadingChild {
  int pid = -1;     // -1: nothing to wait for
  int output = -1;  // read end of the child's stdout, close-on-exec; -1 when it did not start
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is the program (an absolute path, or a name searched on PATH).
  virtual CommandResult run(const std::vector<std::string>& argv) = 0;
  // Starts the command in the background (as a shell's "cmd &") and returns
  // at once: exit status 0 once it is running, -1 (or 127 when the program
  // cannot be executed) otherwise. Its output is discarded. The base waits
  // for it like run(); runners that can detach override this.
  virtual CommandResult start(const std::vector<std::string>& argv) { return run(argv); }
  // Starts the command with its stdout on a pipe and returns at once. The
  // base runs it to completion and hands back its output on a pipe already
  // closed for writing.
  virtual ReadingChild startReading(const std::vector<std::string>& argv);
};

// Closes the child's pipe and waits for it (retrying on EINTR); its wait
// status, or -1 when there was no child.
int finishReading(ReadingChild& child);

// fork + execvp, waits for the child and collects its stdout. Under a path
// root (ZORVIX_ROOT set) a program given by a bare name is not looked up on
// the host: the command is refused (exit status -1) with a log line.
class SystemCommandRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
  // Double fork: the command runs in a session of its own, reparented to
  // init, with its standard streams on /dev/null.
  CommandResult start(const std::vector<std::string>& argv) override;
  // fork + execvp with stdout on the pipe; a program that cannot be executed
  // ends at once with status 127 (its pipe reads empty).
  ReadingChild startReading(const std::vector<std::string>& argv) override;
};

// Records every command (run or started, in one list); answers from a script
// of results (in order), or with exit status 0 and no output once the script
// is used up.
class RecordingCommandRunner : public CommandRunner {
 public:
  CommandResult run(const std::vector<std::string>& argv) override;
  CommandResult start(const std::vector<std::string>& argv) override { return run(argv); }
  void script(CommandResult result);
  std::vector<std::vector<std::string>> commands() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> commands_;
  std::vector<CommandResult> script_;
};

// The process-wide runner (a SystemCommandRunner unless replaced).
CommandRunner& commandRunner();
void setCommandRunner(std::shared_ptr<CommandRunner> runner);

}  // namespace zorvix
