#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PredecessorWait.h"
#include "platform/SimulationSettings.h"

namespace zorvix {
namespace {

constexpr char kRunFolder[] = "/var/run";

// The holder's pid as its file gives it; the holder writes it just after
// taking the lock, so an empty file is read again for a short while.
std::string holderPid(int fd) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n > 0) {
      std::string pid(text, static_cast<size_t>(n));
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "unknown";
}

}  // namespace

bool holdInstanceLock(const char* name) {
  const std::string framePath = std::string(kRunFolder) + "/" + name + ".pid";
  const std::string path = rootedPath(framePath);
  // A scratch root may not have the folder yet; the frame's own always does.
  if (!rootPrefix().empty()) {
    ::mkdir(rootedPath("/var").c_str(), 0755);
    ::mkdir(rootedPath(kRunFolder).c_str(), 0755);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    zlog(LOG_WARNING, "%s: no instance lock %s (%s): running without one\n", name, framePath.c_str(),
         std::strerror(errno));
    return true;
  }
  std::chrono::milliseconds wait{};
  try {
    wait = predecessorWait();
  } catch (const SimulationSettingsError& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    zlog(LOG_ERR, "%s: %s\n", name, e.what());
    ::close(fd);
    return false;
  }
  // A holder that is ending (killed a moment ago, or finishing its work
  // after a stop) lets go soon: only one still there after the wait is
  // another instance that runs.
  int error = 0;
  const Hold taken = waitForPredecessor(
      wait, name,
      [&] {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Hold::kTaken;
        error = errno;
        return error == EWOULDBLOCK || error == EINTR ? Hold::kHeld : Hold::kFailed;
      },
      [&] { return Held{framePath, "pid " + holderPid(fd)}; });
  if (taken == Hold::kFailed) {
    zlog(LOG_WARNING, "%s: no instance lock %s (%s): running without one\n", name, framePath.c_str(),
         std::strerror(error));
    ::close(fd);
    return true;
  }
  if (taken == Hold::kHeld) {
    const std::string pid = holderPid(fd);
    ::close(fd);
    std::fprintf(stderr, "%s: another %s (pid %s) runs on this frame (%s): not started\n", name, name, pid.c_str(),
                 framePath.c_str());
    zlog(LOG_ERR, "%s: another %s (pid %s) runs on this frame (%s): not started\n", name, name, pid.c_str(),
         framePath.c_str());
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    zlog(LOG_WARNING, "%s: %s does not name this process (%s)\n", name, framePath.c_str(), std::strerror(errno));
  // Held until the process ends: the descriptor is never closed.
  return true;
}

}  // namespace zorvix
