#pragma once
// An environment variable set for the life of this object, then restored (or
// removed when it was not set). Programs the test starts meanwhile inherit
// it, e.g. a shortened wait for a predecessor:
//
//   ScopedEnvironment shortWait("ZORVIX_PREDECESSOR_WAIT_MS", "200");
#include <cstdlib>
#include <optional>
#include <string>

namespace zorvix::testkit {

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zorvix::testkit
