/*
 * Gives a test its own file tree and log. ScratchRoot points ZORVIX_ROOT at a fresh temporary
 * folder and puts the old value back at the end; LogCapture collects log lines under a mutex,
 * since they may be written and read on different threads. Nested ScratchRoots must end in reverse
 * order, or the wrong root is restored.
 */
#include "platform/testing/ScratchRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Log.h"

namespace fs = std::filesystem;

namespace zorvix::testkit {

ScratchRoot::ScratchRoot() {
  std::string tmpl = (fs::temp_directory_path() / "zorvix-root-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  if (const char* prev = std::getenv("ZORVIX_ROOT")) {
    previous_ = prev;
    // Tells a variable that was set but empty from one that was not set.
    hadPrevious_ = true;
  }
  setenv("ZORVIX_ROOT", dir_.c_str(), 1);
}

ScratchRoot::~ScratchRoot() {
  if (hadPrevious_) {
    setenv("ZORVIX_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("ZORVIX_ROOT");
  }
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir_, ec);
}

void ScratchRoot::write(const std::string& framePath, const std::string& content) const {
  fs::path p = path(framePath);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A missing file and an empty one both read as ""; exists() tells them apart.
std::string ScratchRoot::read(const std::string& framePath) const {
  return readWholeFile(path(framePath)).value_or("");
}

bool ScratchRoot::exists(const std::string& framePath) const {
  return fs::exists(path(framePath));
}

LogCapture::LogCapture() {
  setLogSink([this](int, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  });
}

// The sink holds this object's address, so it is replaced before the members go away.
LogCapture::~LogCapture() { setLogSink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_) {
    if (l.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void makeDirs(const std::string& dir) { fs::create_directories(dir); }

}  // namespace zorvix::testkit
