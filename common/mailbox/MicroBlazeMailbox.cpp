/*
 * Exchanges single 32-bit words with the soft processor through its mailbox page. mbx_init() or
 * mbxOpenBare() comes first; the former reads the awake bit through the UIO window before it gets
 * the page from opener_. The command methods go through mbxSendWaiting(), which repeats mbxSend()
 * while the queue is full. The init and open calls return 0 for success, whereas send and receive
 * return 1.
 */
#include "common/mailbox/MicroBlazeMailbox.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/Paths.h"

namespace zorvix::mailbox {

namespace {

// mmap needs an offset that is a multiple of the page size; this one is a multiple of 64 KiB.
constexpr off_t kMailboxPhysical = 0x83810000;
// Printed by mbx_init(); it takes no part in the mapping here.
constexpr uint32_t kRegisterBase = 0x8AA00000;

// Owns both the mapping and the descriptor. The pointer is volatile because an access can have an
// effect in the device: a read of kReceiveData takes a word, so the compiler may not drop or
// repeat it.
class DevMemMailboxPage : public MailboxPage {
 public:
  DevMemMailboxPage(int fd, void* page, size_t bytes) : fd_(fd), page_(static_cast<volatile uint32_t*>(page)), bytes_(bytes) {}
  ~DevMemMailboxPage() override {
    ::munmap(const_cast<uint32_t*>(page_), bytes_);
    ::close(fd_);
  }
  // Indices count words, not bytes: a 4096-byte page holds 0 to 1023. Beyond the page a read gives
  // 0 and a write is dropped.
  uint32_t readWord(uint32_t index) override { return index < bytes_ / 4 ? page_[index] : 0; }
  void writeWord(uint32_t index, uint32_t value) override {
    if (index < bytes_ / 4) page_[index] = value;
  }

 private:
  int fd_;
  volatile uint32_t* page_;
  size_t bytes_;
};

}  // namespace

std::unique_ptr<MailboxPage> openDevMemMailboxPage() { return openDevMemMailboxPageWithReason(nullptr); }

std::unique_ptr<MailboxPage> openDevMemMailboxPageWithReason(MailboxOpenFailure* why) {
  if (why) *why = MailboxOpenFailure::kNone;
  const int fd = ::open(rootedPath("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = MailboxOpenFailure::kOpen;
    return nullptr;
  }
  const size_t bytes = size_t(::sysconf(_SC_PAGESIZE));
  void* page = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, kMailboxPhysical);
  if (page == MAP_FAILED) {
    ::close(fd);
    if (why) *why = MailboxOpenFailure::kMap;
    return nullptr;
  }
  return std::make_unique<DevMemMailboxPage>(fd, page, bytes);
}

MicroBlazeMailbox::MicroBlazeMailbox(MailboxPageOpener opener, MailboxSettings settings)
    : opener_(std::move(opener)), settings_(settings) {}

// Closing first lets a repeated call map the window afresh.
int MicroBlazeMailbox::zynq_iobase_init() {
  window_.close();
  if (!window_.open(0, 0)) {
    switch (window_.failedStep()) {
      case UioStep::kNoSizeFile:
        std::printf("fopen /sys/class/uio/uio0/maps/map0/size: %s\n", std::strerror(errno));
        break;
      case UioStep::kBadSize:
        std::printf("fscanf: Could not parse size\n");
        break;
      case UioStep::kNoDevice:
      case UioStep::kShortDevice:
        std::printf("open /dev/uio0: %s\n", window_.error().c_str());
        break;
      default:
        std::printf("mmap: failed. %s\n", window_.error().c_str());
        break;
    }
    return -1;
  }
  std::printf("uB:%s mmaped: %p\n", "zynq_iobase_init", window_.data());
  return 0;
}

// Drops the old page first, so that a failed start does not leave an earlier one in use.
int MicroBlazeMailbox::mbx_init() {
  page_.reset();
  std::printf("uB:%s INIT BASE=%x off=%x\n", "mbx_init", kRegisterBase, kStatusByteOffset);
  if (!window_.isMapped()) zynq_iobase_init();
  // isMapped() tells whether the call above worked. The window must cover all four bytes of the
  // status word before it is read.
  if (!window_.isMapped() || window_.size() < kStatusByteOffset + 4) return 1;
  const uint32_t status = window_.words()[kStatusByteOffset / 4];
  if ((status & kAwakeBit) == 0) {
    std::printf("uB:%s MICROBLAZE ASLEEP VID MODE = %x\n", "mbx_init", status);
    return 1;
  }
  std::printf("uB:%s MICROBLAZE AWAKE VID MODE = %x\n", "mbx_init", status);
  page_ = opener_ ? opener_() : nullptr;
  return page_ ? 0 : 1;
}

// Skips the window and the awake check, so the caller must already know that the processor is
// running.
int MicroBlazeMailbox::mbxOpenBare() {
  page_ = opener_ ? opener_() : nullptr;
  return page_ ? 0 : 1;
}

void MicroBlazeMailbox::mbxWriteWord(uint32_t index, uint32_t value) {
  if (page_) page_->writeWord(index, value);
}

uint32_t MicroBlazeMailbox::mbxReadWord(uint32_t index) { return page_ ? page_->readWord(index) : 0; }

// Makes one attempt without waiting: status 2 (full) gives 0, while status 1 (nothing to receive)
// lets the word go out.
int MicroBlazeMailbox::mbxSend(uint32_t word) {
  if (mbxReadWord(MailboxPage::kStatus) & MailboxPage::kSendFull) return 0;
  mbxWriteWord(MailboxPage::kSendData, word);
  return 1;
}

// Reading kReceiveData removes the word from the queue, so it comes after the empty test, and a
// null pointer discards one reply.
int MicroBlazeMailbox::mbxReceive(uint32_t* word) {
  if (mbxReadWord(MailboxPage::kStatus) & MailboxPage::kReceiveEmpty) return 0;
  const uint32_t value = mbxReadWord(MailboxPage::kReceiveData);
  if (word) *word = value;
  return 1;
}

// Tries before it looks at the clock, so even a zero fullWait gives one attempt. 0 means the queue
// stayed full and the word was not sent. steady_clock keeps the wait right when the wall clock is
// set.
int MicroBlazeMailbox::mbxSendWaiting(uint32_t word) {
  const auto deadline = std::chrono::steady_clock::now() + settings_.fullWait;
  while (mbxSend(word) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(settings_.pollPause);
  }
  return 1;
}

// 1 means that the word was queued, not that it was carried out; no reply is read here.
int MicroBlazeMailbox::mbxSetXpt(uint32_t output, uint32_t word) {
  return mbxSendWaiting(commandWord(kSetXpt, output, word));
}

int MicroBlazeMailbox::mbxLoadTableEntry(uint32_t entry, uint32_t value) {
  return mbxSendWaiting(commandWord(kLoadTableEntry, entry, value));
}

// The stop and start words go out as they are, without the two operands that commandWord() takes.
int MicroBlazeMailbox::mbxStopFm() {
  std::printf("Executing stopfm cmd...\n");
  return mbxSendWaiting(kStop);
}

int MicroBlazeMailbox::mbxStartFm() {
  std::printf("Executing startfm cmd...\n");
  return mbxSendWaiting(kStart);
}

}  // namespace zorvix::mailbox
