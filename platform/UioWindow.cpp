/*
 * Maps a UIO device's memory into the process, taking the window's length from the size file in
 * sysfs. open() reads the size, opens the device, checks a regular file's length and then maps it,
 * stopping at the first step that fails. fail() records that step and its text, closes the
 * descriptor and keeps errno for the caller. The object owns both mapping and descriptor until
 * close() or a move.
 */
#include "platform/UioWindow.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix {

std::string uioDevicePath(int device) { return "/dev/uio" + std::to_string(device); }

std::string uioSizePath(int device, int map) {
  return "/sys/class/uio/uio" + std::to_string(device) + "/maps/map" + std::to_string(map) + "/size";
}

namespace {

// One hexadecimal number, "0x" allowed, blanks around it allowed (the kernel
// writes "0x00400000\n").
bool parseHexSize(const std::string& text, size_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) i += 2;
  size_t value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const char c = text[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // The top four bits must be clear before the shift, or they would be lost; leading zeros
    // therefore do no harm, however many there are.
    if (value > (SIZE_MAX >> 4)) return false;
    value = (value << 4) | d;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // Zero is refused because mmap() needs a length above zero and readUioMapSize() returns 0 for
  // failure.
  if (digits == 0 || i != text.size() || value == 0) return false;
  out = value;
  return true;
}

}  // namespace

size_t readUioMapSize(int device, int map, UioStep* failed) {
  const std::optional<std::string> text = readWholeFile(rootedPath(uioSizePath(device, map)));
  if (!text) {
    if (failed) *failed = UioStep::kNoSizeFile;
    return 0;
  }
  size_t size = 0;
  if (!parseHexSize(*text, size)) {
    if (failed) *failed = UioStep::kBadSize;
    errno = EINVAL;
    return 0;
  }
  if (failed) *failed = UioStep::kNone;
  return size;
}

UioWindow& UioWindow::operator=(UioWindow&& other) noexcept {
  if (this != &other) {
    // Releases this window's own mapping first; the source is then emptied, so only one object
    // unmaps and closes.
    close();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
    error_ = std::move(other.error_);
  }
  return *this;
}

bool UioWindow::fail(UioStep step, const std::string& text) {
  // ::close() may overwrite errno, which callers read after a failure.
  const int saved = errno;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  failed_ = step;
  error_ = text;
  errno = saved;
  return false;
}

bool UioWindow::open(int device, int map) {
  // Reopening drops the earlier window even if the new one then fails.
  close();
  failed_ = UioStep::kNone;
  error_.clear();

  const std::string sizePath = uioSizePath(device, map);
  UioStep sizeStep = UioStep::kNone;
  const size_t size = readUioMapSize(device, map, &sizeStep);
  if (sizeStep == UioStep::kNoSizeFile) {
    return fail(sizeStep, "open " + sizePath + ": " + std::strerror(errno));
  }
  if (sizeStep == UioStep::kBadSize) return fail(sizeStep, sizePath + ": could not parse size");

  const std::string devicePath = uioDevicePath(device);
  fd_ = ::open(rootedPath(devicePath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return fail(UioStep::kNoDevice, "open " + devicePath + ": " + std::strerror(errno));

  // A real device node has no file size; a stand-in file must cover the
  // window, or touching its end would fault (SIGBUS).
  struct stat st {};
  // With a map size of 0x00400000, a regular file must hold at least 4194304 bytes.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) < size) {
    errno = EINVAL;
    return fail(UioStep::kShortDevice, devicePath + ": " + std::to_string(st.st_size) +
                                           " bytes, shorter than its map size " + std::to_string(size));
  }

  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (base == MAP_FAILED) return fail(UioStep::kMapFailed, std::string("mmap ") + devicePath + ": " + std::strerror(errno));
  // Set only once the mapping exists, so the failure paths above have nothing to unmap.
  base_ = base;
  size_ = size;
  return true;
}

void UioWindow::close() {
  // Needs size_ as it was mapped, so it runs before the reset; the cleared fields make a second
  // call do nothing.
  if (base_) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zorvix
