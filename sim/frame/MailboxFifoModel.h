#pragma once
// The frame's MicroBlaze as its mailbox shows it, for tests and simulated
// runs: a send FIFO of set capacity that records every command word the
// processor takes, and applies set-crosspoint words (command 0x02, index,
// value) to link lane 0, device 0, block 150 of the board store, where the
// link's crosspoint table lies. The processor takes one queued word every
// `statusReadsPerWord` reads of the status register, or none while stalled.
// All members may be called from any thread.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board/BoardStore.h"
#include "common/mailbox/MailboxPage.h"

namespace zorvix::sim {

struct MailboxFifoSettings {
  uint32_t capacity = 16;
  uint32_t statusReadsPerWord = 1;
};

class MailboxFifoModel {
 public:
  // `store` may be null (crosspoints are then only recorded); it must outlive the model.
  explicit MailboxFifoModel(BoardStore* store, MailboxFifoSettings settings = {});

  // A page onto this model, for the mailbox's opener; the model must outlive it.
  std::unique_ptr<mailbox::MailboxPage> openPage();

  void setStalled(bool stalled);
  // The processor catches up: takes every queued word (none while stalled).
  void drain();
  // Words the processor has taken, in order.
  std::vector<uint32_t> commands() const;
  // Words written while the FIFO was full, which the hardware would lose.
  uint32_t dropped() const;
  uint32_t queued() const;
  // Replies the processor puts in the receive FIFO.
  void pushReply(uint32_t word);

  uint32_t readWord(uint32_t index);
  void writeWord(uint32_t index, uint32_t value);

 private:
  void take(uint32_t word);

  BoardStore* store_;
  const MailboxFifoSettings settings_;
  mutable std::mutex mutex_;
  std::deque<uint32_t> sendFifo_;
  std::deque<uint32_t> receiveFifo_;
  std::vector<uint32_t> taken_;
  uint32_t dropped_ = 0;
  uint32_t statusReads_ = 0;
  bool stalled_ = false;
};

}  // namespace zorvix::sim
