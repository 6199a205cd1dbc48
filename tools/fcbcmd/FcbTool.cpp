/*
 * Carries out the two modes on an open descriptor: one sends a command and polls for a single
 * answer line, the other feeds each line to an FcbSession and acts on what an APPLY returns. The
 * session only decides; the marker, the details file and the script are handled here, in that
 * order.
 */
#include "tools/fcbcmd/FcbTool.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/CommandRunner.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "tools/fcbcmd/FcbSession.h"
#include "tools/fcbcmd/SerialLine.h"

namespace zorvix::fcb {

namespace {

constexpr useconds_t kPollPeriodUs = 100 * 1000;
constexpr int kWriteTimeoutMs = 5000;

// Bytes waiting on the port; -1 when the port cannot say.
int bytesWaiting(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

void followControlMode(bool hvki) {
  const std::string path = rootedPath(kHvkiMarker);
  if (hvki) {
    // With O_EXCL an existing marker gives EEXIST, which counts as success and leaves the file
    // untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != EEXIST) {
      std::printf("Error creating %s :%s\n", kHvkiMarker, std::strerror(errno));
    }
    return;
  }
  // lstat looks at the name itself, so a link there is removed rather than followed, and a missing
  // marker is no error.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && ::unlink(path.c_str()) != 0) {
    std::printf("Error removing %s :%s\n", kHvkiMarker, std::strerror(errno));
  }
}

void carryOut(const FcbSession::Apply& apply, const std::string& detailsFile) {
  followControlMode(apply.hvkiMarker);
  // An APPLY without changes ends here, after the marker has been brought into step.
  if (!apply.write) return;
  if (replaceFileAtomically(rootedPath(detailsFile), apply.details) != FileWrite::kWritten) {
    std::printf("Error writing %s :%s\n", detailsFile.c_str(), std::strerror(errno));
  }
  if (apply.runScript) commandRunner().run({rootedPath(kHvkiScript)});
}

}  // namespace

int runCommand(int fd, const std::string& command, int polls) {
  // Non-blocking, so that readLine returns what has arrived instead of waiting for a newline.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string line = command + "\n";
  int status = 1;
  if (!writeAllWithin(fd, line.data(), line.size(), kWriteTimeoutMs)) {
    std::printf("write failed %s\n", std::strerror(errno));
  } else {
    int waiting = bytesWaiting(fd);
    // Bytes waiting or an error (-1) end the loop early; with 0 polls only the check above is
    // made.
    for (int left = polls; waiting == 0 && left > 0; --left) {
      usleep(kPollPeriodUs);
      waiting = bytesWaiting(fd);
    }
    std::string answer;
    if (waiting > 0 && readLine(fd, answer) > 0) {
      std::fputs("response : ", stdout);
      std::fwrite(answer.data(), 1, answer.size(), stdout);
      std::fflush(stdout);
      status = 0;
    } else {
      std::printf("no response.\n");
    }
  }
  ::close(fd);
  return status;
}

void runListener(int fd, const std::string& detailsFile) {
  const std::optional<std::string> text = readWholeFile(rootedPath(detailsFile));
  FcbSession session(text ? parseDetails(*text) : FcbRecord{});
  std::string line;
  while (readLine(fd, line) > 0) {
    if (const auto apply = session.handle(line)) carryOut(*apply, detailsFile);
    // Sent after carryOut, so the OK to an APPLY follows the work on the files.
    writeAllWithin(fd, "OK\n", 3, kWriteTimeoutMs);
  }
  ::close(fd);
}

}  // namespace zorvix::fcb
