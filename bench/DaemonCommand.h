#pragma once
// The command a link benchmark starts its QSLIDaemon with. Two options let
// one benchmark program measure two builds of the daemon through the same
// client:
//   --daemon PATH             the daemon to run (default: this build's)
//   --under "PROGRAM ARGS"    a wrapper to start it through, such as
//                             "valgrind --tool=callgrind" or "strace -f -o F"
// Other arguments are left to the benchmark. The benchmark stops what it
// started with SIGTERM: a wrapper that detaches on it (strace does) leaves
// the daemon running, to be stopped by hand.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace zorvix::bench {

class DaemonCommand {
 public:
  explicit DaemonCommand(std::string builtDaemon) : daemon_(std::move(builtDaemon)) {}

  // Takes argv[i] (and its value) when it is one of the two options.
  bool parse(int argc, char** argv, int& i) {
    if (i + 1 >= argc) return false;
    if (!std::strcmp(argv[i], "--daemon")) {
      daemon_ = argv[++i];
      return true;
    }
    if (!std::strcmp(argv[i], "--under")) {
      wrapper_.clear();
      std::istringstream words(argv[++i]);
      for (std::string w; words >> w;) wrapper_.push_back(w);
      return true;
    }
    return false;
  }

  // The wrapper, the daemon and `args`.
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> all = wrapper_;
    all.push_back(daemon_);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

 private:
  std::string daemon_;
  std::vector<std::string> wrapper_;
};

}  // namespace zorvix::bench
