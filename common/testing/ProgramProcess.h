#pragma once
// A program built in this tree, run as a process under a scratch root for
// tests (and benchmarks) that talk to it across its real process boundary:
// started with its arguments, waited for until it prints its ready line,
// stopped with SIGTERM. Its stdout and stderr go to a file under the root.
//
//   ScratchRoot root;
//   ProgramProcess hub(root, "bushub/bushub", {"--port", "0"}, "listening on port (\\d+)");
//   const int port = std::stoi(hub.readyText());
//
// The CMake helper zorvix_test_programs(<tests> <program>...) makes building
// the tests build the programs they start.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace zorvix::testkit {

// Generous: the suite runs many processes in parallel on a loaded machine.
constexpr std::chrono::milliseconds kProcessDeadline{30000 * kSlowBuild};

// The host path of a program of the build tree: builtProgram("bushub/bushub").
std::string builtProgram(const std::string& relativePath);
// Programs started from now on come from another build tree (a benchmark
// comparing two builds); an empty text returns to this one. Not for tests.
void setProgramDir(const std::string& buildDir);

class ProgramProcess {
 public:
  // Starts the program under `root` (which must outlive this object). With a
  // `readyPattern` (a regular expression on its output), waits for it and
  // throws std::runtime_error with the output when it does not come.
  ProgramProcess(const ScratchRoot& root, const std::string& program, std::vector<std::string> args,
                 std::string readyPattern = "");
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The first capture group of the ready line (the whole match without one).
  const std::string& readyText() const { return readyText_; }

  // Stops the process and starts it again with the same arguments, waiting
  // for a fresh ready line.
  void restart();
  // SIGTERM, and the exit status (-1 when it had to be killed).
  int stop();
  // Waits for the process to end by itself: its exit status, or -1.
  int waitExit(std::chrono::milliseconds timeout = kProcessDeadline);

  pid_t pid() const { return process_->pid(); }
  std::string output() const { return process_->output(); }
  bool printed(const std::string& fragment) const { return process_->printed(fragment); }
  // True once `fragment` has been printed `times` times.
  bool waitForPrinted(const std::string& fragment, size_t times = 1,
                      std::chrono::milliseconds timeout = kProcessDeadline) const;
  // The output's complete lines (a line still being written is left out).
  std::vector<std::string> lines() const;

 private:
  void waitReady();

  std::string readyPattern_;
  std::string readyText_;
  std::string outputFile_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace zorvix::testkit
