#pragma once
// The soft processor's mailbox page, the one seam between the frame and
// its MicroBlaze: 32-bit registers at word indices (Xilinx mailbox layout).
// The real page is one page of "/dev/mem"; a simulator stands in for it in
// tests and simulated runs.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/WordRegisters.h"

namespace zorvix::mailbox {

// The word interface is the platform's; the page adds the mailbox's layout.
class MailboxPage : public WordRegisters {
 public:
  static constexpr uint32_t kSendData = 0;     // a write queues one command word
  static constexpr uint32_t kReceiveData = 2;  // a read takes one reply word
  static constexpr uint32_t kStatus = 4;
  static constexpr uint32_t kReceiveEmpty = 1u << 0;
  static constexpr uint32_t kSendFull = 1u << 1;
};

// Maps the page once the processor is known to be awake; null when it cannot.
using MailboxPageOpener = std::function<std::unique_ptr<MailboxPage>()>;

// The page at physical address 0x83810000 through "/dev/mem" (a frame path).
std::unique_ptr<MailboxPage> openDevMemMailboxPage();
// The same, saying which step failed when it gives none.
enum class MailboxOpenFailure { kNone, kOpen, kMap };
std::unique_ptr<MailboxPage> openDevMemMailboxPageWithReason(MailboxOpenFailure* why);

}  // namespace zorvix::mailbox
