/*
 * Runs a built program as a child process for tests and judges its progress by what it prints to
 * an output file. The constructor resolves the program, starts it and returns only when the ready
 * pattern has matched; restart goes through the same wait. The later checks search the whole
 * output afresh on each call and keep no position between calls.
 */
#include "common/testing/ProgramProcess.h"

#include <atomic>
#include <regex>
#include <stdexcept>

#include "platform/testing/WaitUntil.h"

namespace zorvix::testkit {

namespace {
// A function-local static is built on first use, so it is ready even for callers that run during
// static initialization.
std::string& programDir() {
  static std::string dir = ZORVIX_BINARY_DIR;
  return dir;
}
}  // namespace

void setProgramDir(const std::string& buildDir) { programDir() = buildDir.empty() ? ZORVIX_BINARY_DIR : buildDir; }

std::string builtProgram(const std::string& relativePath) { return programDir() + "/" + relativePath; }

namespace {

// Output files of one program started twice under one root stay apart.
std::string outputFileFor(const ScratchRoot& root, const std::string& program) {
  // Shared by all programs: "bushub/bushub" started first writes to "bushub-1.out", and the next
  // start of any program gets 2.
  static std::atomic<unsigned> serial{0};
  const size_t slash = program.rfind('/');
  const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
  return root.path("/" + name + "-" + std::to_string(++serial) + ".out");
}

}  // namespace

ProgramProcess::ProgramProcess(const ScratchRoot& root, const std::string& program, std::vector<std::string> args,
                               std::string readyPattern)
    : readyPattern_(std::move(readyPattern)), outputFile_(outputFileFor(root, program)) {
  // "bushub/bushub" is taken from below the program directory; an absolute path is used as it is.
  args.insert(args.begin(), program.empty() || program[0] == '/' ? program : builtProgram(program));
  process_ = std::make_unique<ChildProcess>(std::move(args), root.dir(), outputFile_);
  waitReady();
}

ProgramProcess::~ProgramProcess() = default;

void ProgramProcess::waitReady() {
  if (readyPattern_.empty()) return;
  const std::regex pattern(readyPattern_);
  readyText_.clear();
  if (!waitUntil(
          [&] {
            const std::string text = output();
            std::smatch m;
            if (!std::regex_search(text, m, pattern)) return false;
            // With a group, "port (\d+)" on "port 8000" keeps "8000"; without one the whole match
            // is kept.
            readyText_ = m.size() > 1 ? m[1].str() : m[0].str();
            return true;
          },
          kProcessDeadline)) {
    throw std::runtime_error("no ready line /" + readyPattern_ + "/ from the program; it printed:\n" + output());
  }
}

void ProgramProcess::restart() {
  process_->stop();
  process_->start();  // empties the output file
  // Relies on the emptied file: the previous run's ready line would otherwise match at once and
  // bring back its old text.
  waitReady();
}

int ProgramProcess::stop() { return process_->stop(); }

int ProgramProcess::waitExit(std::chrono::milliseconds timeout) { return process_->waitExit(timeout); }

bool ProgramProcess::waitForPrinted(const std::string& fragment, size_t times, std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&] {
        const std::string text = output();
        size_t found = 0;
        // Occurrences do not overlap: "aa" is found twice in "aaaa".
        for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) {
          if (++found >= times) return true;
        }
        return false;
      },
      timeout);
}

std::vector<std::string> ProgramProcess::lines() const {
  const std::string text = output();
  std::vector<std::string> out;
  size_t start = 0;
  // Text after the last newline is left out, as that line may still be growing.
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace zorvix::testkit
