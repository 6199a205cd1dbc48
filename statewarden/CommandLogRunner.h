#pragma once
// Test seam for running statewarden as a process: a command runner that
// appends each command to a file, one JSON array of its arguments per line,
// and runs nothing. Every command answers exit status 0 with no output.
#include <mutex>
#include <string>

#include "platform/CommandRunner.h"

namespace statewarden {

class CommandLogRunner : public zorvix::CommandRunner {
 public:
  // `framePath` is opened under the path root.
  explicit CommandLogRunner(std::string framePath) : path_(std::move(framePath)) {}
  zorvix::CommandResult run(const std::vector<std::string>& argv) override;
  zorvix::CommandResult start(const std::vector<std::string>& argv) override { return run(argv); }

 private:
  std::mutex mutex_;
  std::string path_;
};

}  // namespace statewarden
