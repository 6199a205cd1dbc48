#pragma once
// Test helpers: a scratch folder installed as the path root for the life of
// the object, and a capture of the log lines written meanwhile.
#include <mutex>
#include <string>
#include <vector>

namespace zorvix::testkit {

class ScratchRoot {
 public:
  ScratchRoot();   // makes a fresh folder and sets ZORVIX_ROOT to it
  ~ScratchRoot();  // restores the previous ZORVIX_ROOT and removes the folder
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // The host path of an absolute frame path, e.g. path("/zelk/etc/x").
  std::string path(const std::string& framePath) const { return dir_ + framePath; }
  // Writes a file (creating its folders) at a frame path.
  void write(const std::string& framePath, const std::string& content) const;
  std::string read(const std::string& framePath) const;
  bool exists(const std::string& framePath) const;

 private:
  std::string dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

class LogCapture {
 public:
  LogCapture();   // installs itself as the log sink
  ~LogCapture();  // restores syslog
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Recursively creates a folder (like mkdir -p).
void makeDirs(const std::string& dir);

}  // namespace zorvix::testkit
