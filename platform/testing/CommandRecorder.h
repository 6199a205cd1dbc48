#pragma once
// Records the commands a test makes instead of running them: a
// RecordingCommandRunner installed as the process-wide runner for the life of
// the object.
#include <memory>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"

namespace zorvix::testkit {

class CommandRecorder {
 public:
  CommandRecorder() : runner_(std::make_shared<RecordingCommandRunner>()) { setCommandRunner(runner_); }
  ~CommandRecorder() { setCommandRunner(nullptr); }
  CommandRecorder(const CommandRecorder&) = delete;
  CommandRecorder& operator=(const CommandRecorder&) = delete;

  const std::shared_ptr<RecordingCommandRunner>& runner() const { return runner_; }

  // The recorded commands with the scratch root `rootDir` taken out of every
  // argument, so that they read as on the controller.
  std::vector<std::vector<std::string>> commandsOnFrame(const std::string& rootDir) const {
    std::vector<std::vector<std::string>> out = runner_->commands();
    for (auto& argv : out) {
      for (std::string& a : argv) {
        const size_t at = a.find(rootDir);
        if (at != std::string::npos) a.erase(at, rootDir.size());
      }
    }
    return out;
  }

 private:
  std::shared_ptr<RecordingCommandRunner> runner_;
};

}  // namespace zorvix::testkit
