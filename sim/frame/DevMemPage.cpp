/*
 * Prepares the file in one pass: create the folder, open, grow if short, then write the status
 * word. Existing contents are otherwise kept, so a repeated call resets only that word.
 */
#include "sim/frame/DevMemPage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/mailbox/MailboxPage.h"

namespace zorvix::sim {

void layOutDevMem(const std::string& rootDir) {
  const std::string path = rootDir + "/dev/mem";
  auto fail = [&](int err) { throw std::runtime_error("cannot lay out " + path + ": " + std::strerror(err)); };
  std::error_code ec;
  std::filesystem::create_directories(rootDir + "/dev", ec);
  if (ec) fail(ec.value());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail(errno);
  const off_t pageBytes = ::sysconf(_SC_PAGESIZE);
  // With 4096-byte pages this is 0x83810000 + 0x1000 = 0x83811000.
  const off_t end = off_t(kMailboxPhysicalAddress) + pageBytes;
  const uint32_t idle = mailbox::MailboxPage::kReceiveEmpty;
  // kStatus counts 32-bit words, hence the factor of 4 for a byte offset.
  const off_t statusAt = off_t(kMailboxPhysicalAddress) + off_t(mailbox::MailboxPage::kStatus) * 4;
  bool ok = true;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || (st.st_size < end && ::ftruncate(fd, end) != 0)) ok = false;
  if (ok && ::pwrite(fd, &idle, sizeof idle, statusAt) != ssize_t(sizeof idle)) ok = false;
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (!ok) fail(err);
}

}  // namespace zorvix::sim
