#pragma once
// Reading and writing whole files. Writes are made so that a crash, a full disk or a link planted under
// the name never leaves a reader with part of a file or sends the bytes
// somewhere else. Paths here are host paths: frame paths go through
// rootedPath first.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvix {

// The whole file, byte for byte; nullopt (errno set: ENOMEM for a file too
// large to hold) when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes every byte, riding out partial writes and signals. False (errno set)
// when the descriptor stops taking them.
bool writeAll(int fd, const void* data, size_t size);
inline bool writeAll(int fd, std::string_view text) { return writeAll(fd, text.data(), text.size()); }

// writeAll for descriptors that may be non-blocking, such as a socket written
// with MSG_DONTWAIT: a write that would block waits for room, for at most
// `timeoutMs` in all. `sendFlags` other than 0 write with send() and those
// flags (MSG_NOSIGNAL is always added then). False with errno ETIMEDOUT when
// the time ran out, else as writeAll; the bytes already written stay written.
bool writeAllWithin(int fd, const void* data, size_t size, int timeoutMs, int sendFlags = 0);

// Which step of a whole-file write failed; errno says why.
enum class FileWrite { kWritten, kOpenFailed, kWriteFailed };

struct FileWriteOptions {
  mode_t mode = 0644;      // for a file this write creates
  bool exclusive = false;  // fail with EEXIST rather than truncate a file already there
  bool sync = true;        // on disk before the file is closed
};

// Creates or truncates `path` (never through a symbolic link), writes the
// text and closes it. A file that could not be written whole is removed, so
// no reader takes a part for the whole.
FileWrite writeWholeFile(const std::string& path, std::string_view text, const FileWriteOptions& options = {});

// Replaces `path` in one step: the text goes to a fresh temporary file beside
// it (created exclusively, then given `mode`), is synced, and is renamed over
// the file; the folder is synced after. A reader, or a power cut, sees the old
// file or the new one. kOpenFailed: no temporary file could be made;
// kWriteFailed: it could not be written or renamed. Either way the old file
// is intact and no temporary file is left.
FileWrite replaceFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0644);

// Makes renames in the folder holding `path` durable. Best effort: a failure
// costs only the ordering guarantee against a power cut.
void syncParentDirectory(const std::string& path);

// Keeping a file the program cannot use (a user's settings, perhaps) before
// defaults are written in its place: `path` is renamed to `path` + ".bad",
// never over an earlier one, which is as much the user's.
enum class SetAside {
  kNothing,  // no file at `path`: nothing to keep
  kKept,     // renamed to <path>.bad
  kTaken,    // <path>.bad is there already: both left as they are
  kFailed,   // could not be renamed (errno set): left as it is
};
inline constexpr const char* kSetAsideSuffix = ".bad";
SetAside setAsideAsBad(const std::string& path);

// Opens `path` for appending, created with `mode`, refusing a symbolic link or
// anything that is not a regular file. -1 (errno set) when it cannot.
int openRegularFileForAppend(const std::string& path, mode_t mode);

}  // namespace zorvix
