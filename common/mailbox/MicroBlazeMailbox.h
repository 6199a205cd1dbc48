#pragma once
// The MicroBlaze mailbox: whether the frame's soft processor is awake (bit 16
// of the video-mode/status word, byte 0x34 of the frame-control window
// "/dev/uio0"), and its command words:
//   bits 24-31 command (0x02 set crosspoint, 0x04 stop, 0x08 start, 0x20 load
//   table entry), bits 16-23 index (8 bits), bits 0-15 value.
// While the page is unmapped, writes are dropped and reads give 0.
//
// The send FIFO is small while a crosspoint table is up to 288 words: the
// crosspoint and table commands wait (up to `fullWait` per word) for room
// instead of dropping a word.
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/UioWindow.h"
#include "common/mailbox/MailboxPage.h"

namespace zorvix::mailbox {

struct MailboxSettings {
  std::chrono::microseconds fullWait{100000};  // per command word, for room in the send FIFO
  std::chrono::microseconds pollPause{20};
};

class MicroBlazeMailbox {
 public:
  static constexpr uint32_t kStatusByteOffset = 0x34;
  static constexpr uint32_t kAwakeBit = 1u << 16;
  static constexpr uint32_t kSetXpt = 0x02000000;
  static constexpr uint32_t kStop = 0x04000000;
  static constexpr uint32_t kStart = 0x08000000;
  static constexpr uint32_t kLoadTableEntry = 0x20000000;

  explicit MicroBlazeMailbox(MailboxPageOpener opener = openDevMemMailboxPage, MailboxSettings settings = {});

  int zynq_iobase_init();  // 0 mapped, -1 failed
  int mbx_init();          // 0 ready, 1 not available
  // Maps the page without asking whether the processor is awake (the
  // maintenance tool talks to it whatever its state): 0 mapped, 1 not.
  int mbxOpenBare();
  bool isMapped() const { return page_ != nullptr; }

  void mbxWriteWord(uint32_t index, uint32_t value);
  uint32_t mbxReadWord(uint32_t index);
  int mbxSend(uint32_t word);  // 1 sent, 0 send FIFO full
  int mbxReceive(uint32_t* word);
  int mbxSetXpt(uint32_t output, uint32_t word);
  int mbxLoadTableEntry(uint32_t entry, uint32_t value);
  int mbxStopFm();
  int mbxStartFm();
  // mbxSend, waiting for room up to fullWait: 1 sent, 0 still full.
  int mbxSendWaiting(uint32_t word);

  static uint32_t commandWord(uint32_t command, uint32_t index, uint32_t value) {
    return command | (index & 0xFF) << 16 | (value & 0xFFFF);
  }

 private:
  MailboxPageOpener opener_;
  MailboxSettings settings_;
  UioWindow window_;
  std::unique_ptr<MailboxPage> page_;
};

}  // namespace zorvix::mailbox
