/*
 * Moves whole files between memory and disk through raw descriptors, carrying the first errno past
 * the clean-up calls. The two public write functions share writeLoop, and both ways of writing a
 * file end in finishFile. The atomic way puts a temporary name before that step and a rename after
 * it; the order matters, because the data must be on disk before the final name points to it.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace zorvix {

std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  // The error is kept aside because close() below may overwrite errno.
  int failure = 0;
  // append() can throw when memory runs out; catching it here lets the descriptor be closed on
  // that path too.
  try {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    failure = ENOMEM;
  }
  ::close(fd);
  if (failure != 0) {
    errno = failure;
    return std::nullopt;
  }
  return text;
}

namespace {

// The one write loop. With a deadline, a write that would block waits for
// room until then; without one it fails as any other error.
bool writeLoop(int fd, const char* p, size_t size, const std::chrono::steady_clock::time_point* deadline,
               int sendFlags) {
  // With a size of 0 the loop is skipped and the result is true without touching the descriptor.
  while (size > 0) {
    const ssize_t n = sendFlags != 0 ? ::send(fd, p, size, sendFlags | MSG_NOSIGNAL) : ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The cast drops fractions, so with 0.6 ms left the count is 0 and the write has timed out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      pollfd room{fd, POLLOUT, 0};
      // A poll that times out or is interrupted decides nothing: the write is tried once more and
      // the deadline check above ends the loop.
      if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) {
      // A return of 0 sets no errno, so one is supplied for the caller.
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  return writeLoop(fd, static_cast<const char*>(data), size, nullptr, 0);
}

bool writeAllWithin(int fd, const void* data, size_t size, int timeoutMs, int sendFlags) {
  // The deadline is looked at only when a write would block. With a timeout of 0, or a negative
  // one treated as 0, data the descriptor accepts at once is still written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  return writeLoop(fd, static_cast<const char*>(data), size, &deadline, sendFlags);
}

namespace {

// Writes, optionally syncs and closes `fd`; on failure removes `path`. errno
// is the first failure's.
bool finishFile(int fd, const std::string& path, std::string_view text, bool sync) {
  // A failed write skips the sync, so errno still belongs to the write when it is saved.
  bool ok = writeAll(fd, text) && (!sync || ::fsync(fd) == 0);
  int saved = errno;
  // Some file systems report a write error only at close, so a failing close turns success into
  // failure; after an earlier error its errno is ignored.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

FileWrite writeWholeFile(const std::string& path, std::string_view text, const FileWriteOptions& options) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, options.mode);
  if (fd < 0) return FileWrite::kOpenFailed;
  return finishFile(fd, path, text, options.sync) ? FileWrite::kWritten : FileWrite::kWriteFailed;
}

FileWrite replaceFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  // mkostemp overwrites the six X in place, so temp then holds the real name. Keeping it in the
  // target's folder keeps the rename within one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return FileWrite::kOpenFailed;
  // mkostemp creates the file readable and writable by its owner only; fchmod sets the wanted mode
  // exactly, unaffected by the umask.
  if (::fchmod(fd, mode) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    return FileWrite::kWriteFailed;
  }
  if (!finishFile(fd, temp, text, true)) return FileWrite::kWriteFailed;
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return FileWrite::kWriteFailed;
  }
  syncParentDirectory(path);
  return FileWrite::kWritten;
}

void syncParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/etc/a.txt" gives "/etc".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

SetAside setAsideAsBad(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a dangling symbolic link counts as something to set aside.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return SetAside::kNothing;
    return SetAside::kFailed;
  }
  const std::string bad = path + kSetAsideSuffix;
  // RENAME_NOREPLACE makes "never over an earlier one" hold even against a
  // .bad that appears meanwhile; a file system without it gets link and
  // unlink, which refuse an existing name just the same.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) {
    syncParentDirectory(path);
    return SetAside::kKept;
  }
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(path.c_str(), bad.c_str()) == 0) {
      ::unlink(path.c_str());
      syncParentDirectory(path);
      return SetAside::kKept;
    }
  }
  // errno comes from the rename or, when the fallback ran, from link(); both report a taken name
  // as EEXIST.
  return errno == EEXIST ? SetAside::kTaken : SetAside::kFailed;
}

int openRegularFileForAppend(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  // The check uses the open descriptor, so it judges the very file that will be written, even if
  // the path changes meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace zorvix
