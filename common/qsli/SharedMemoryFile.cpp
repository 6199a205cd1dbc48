/*
 * Creates or opens a named shared-memory object, sizes and maps it, and releases mapping and
 * descriptor together, with a non-null map_ meaning that both are still held.
 */
#include "common/qsli/SharedMemoryFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qsliq {
namespace {

[[noreturn]] void raise(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

}  // namespace

SharedMemoryFile::SharedMemoryFile(const std::string& name, size_t length) : length_(length) {
  fd_ = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) raise(errno, "Error opening file for writing");
  if (ftruncate(fd_, off_t(length)) != 0) {
    // close() may overwrite errno, so it is saved first. The destructor does not run for a
    // constructor that throws, so the descriptor is closed here.
    const int err = errno;
    close(fd_);
    raise(err, "Error calling ftruncate() to set length");
  }
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    const int err = errno;
    close(fd_);
    raise(err, "Error mmapping the file");
  }
  map_ = m;
}

SharedMemoryFile::~SharedMemoryFile() {
  if (!map_) return;
  munmap(map_, length_);
  close(fd_);
}

void SharedMemoryFile::unmap() {
  if (!map_) return;
  const int rv = munmap(map_, length_);
  const int err = errno;
  // Cleared before raising, so the destructor neither unmaps nor closes again.
  map_ = nullptr;
  close(fd_);
  fd_ = -1;
  if (rv != 0) raise(err, "munmap error");
}

}  // namespace qsliq
