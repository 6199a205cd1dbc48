/*
 * Serves a head decoder's reads from files: single registers through a BoardStore, DDR ranges
 * straight from one file per lane and device. One of the open calls has to come first, as it sets
 * both the store and the folder the readers use. A register read without a store or at an invalid
 * address gives zero.
 */
#include "sim/headshot/StoreSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include "sim/board/FrameFile.h"

namespace zorvix::sim::headshot {

bool StoreSource::open(const std::string& root, std::string* error) {
  const std::string store = root + kBoardStorePath;
  // The DDR folder is the store's path up to its last slash.
  return openFiles(store, store.substr(0, store.rfind('/')), error);
}

bool StoreSource::openFiles(const std::string& storePath, const std::string& ddrFolder, std::string* error) {
  struct stat st {};
  // Tested before any member is set, so a missing store leaves an earlier one open.
  if (::stat(storePath.c_str(), &st) != 0) {
    *error = storePath + ": no board store";
    return false;
  }
  store_ = std::make_unique<BoardStore>();
  ddrFolder_ = ddrFolder;
  return store_->open(storePath, error);
}

uint32_t StoreSource::reg(int lane, int device, int block, int address) const {
  const WordAddress at{static_cast<uint32_t>(lane), static_cast<uint32_t>(device), static_cast<uint32_t>(block),
                       static_cast<uint32_t>(address)};
  return store_ && at.valid() ? store_->read(at) : 0;
}

std::vector<uint32_t> StoreSource::ddr(int lane, int device, uint32_t address, size_t count) const {
  std::vector<uint32_t> words(count, 0);
  const std::string path = ddrFolder_ + "/ddr." + std::to_string(lane) + "." + std::to_string(device);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return words;
  // Word addresses become byte offsets: address 16 with count 2 reads 8 bytes at offset 64.
  const ssize_t got = ::pread(fd, words.data(), count * 4, static_cast<off_t>(address) * 4);
  (void)got;  // short reads leave zeros: nothing was written there
  ::close(fd);
  return words;
}

}  // namespace zorvix::sim::headshot
