#pragma once
// A command runner for running a daemon as a process in tests and the demo:
// it appends each command to a file, one JSON array of its arguments per
// line, and runs nothing. Every command answers exit status 0 with no
// output.
#include <mutex>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"

namespace zorvix {

class CommandLogRunner : public CommandRunner {
 public:
  // `framePath` is opened under the path root.
  explicit CommandLogRunner(std::string framePath) : path_(std::move(framePath)) {}
  CommandResult run(const std::vector<std::string>& argv) override;
  CommandResult start(const std::vector<std::string>& argv) override { return run(argv); }

  // The line a command is logged as: ["prog","arg"], each a JSON string.
  static std::string line(const std::vector<std::string>& argv);

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace zorvix
