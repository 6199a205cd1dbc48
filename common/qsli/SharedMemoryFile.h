#pragma once
// A POSIX shared-memory object of a fixed length, created when missing
// (mode 0600) and mapped shared, readable and writable. Failures raise
// std::system_error with the errno.
#include <cstddef>
#include <string>

namespace qsliq {

class SharedMemoryFile {
 public:
  SharedMemoryFile(const std::string& name, size_t length);
  ~SharedMemoryFile();  // unmaps when mapped
  SharedMemoryFile(const SharedMemoryFile&) = delete;
  SharedMemoryFile& operator=(const SharedMemoryFile&) = delete;

  void unmap();  // raises "munmap error" when munmap fails
  void* data() const { return map_; }
  size_t length() const { return length_; }

 private:
  void* map_ = nullptr;
  size_t length_ = 0;
  int fd_ = -1;
};

}  // namespace qsliq
