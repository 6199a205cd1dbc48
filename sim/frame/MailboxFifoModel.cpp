/*
 * Plays the processor's side of the mailbox in memory: words written to the send register queue
 * up, and it is the reading of the status register that makes the processor take them. The pages
 * that openPage() hands out hold no state of their own and forward to the model, so several pages
 * see the same queues. One mutex guards queues, counters and the stall flag; take() locks nothing
 * itself and relies on its caller holding it.
 */
#include "sim/frame/MailboxFifoModel.h"

namespace zorvix::sim {

namespace {

class ModelPage : public mailbox::MailboxPage {
 public:
  explicit ModelPage(MailboxFifoModel& model) : model_(model) {}
  uint32_t readWord(uint32_t index) override { return model_.readWord(index); }
  void writeWord(uint32_t index, uint32_t value) override { model_.writeWord(index, value); }

 private:
  MailboxFifoModel& model_;
};

constexpr uint32_t kSetXpt = 0x02;

}  // namespace

MailboxFifoModel::MailboxFifoModel(BoardStore* store, MailboxFifoSettings settings)
    : store_(store), settings_(settings) {}

std::unique_ptr<mailbox::MailboxPage> MailboxFifoModel::openPage() { return std::make_unique<ModelPage>(*this); }

void MailboxFifoModel::setStalled(bool stalled) {
  std::lock_guard<std::mutex> lock(mutex_);
  stalled_ = stalled;
}

void MailboxFifoModel::drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!stalled_ && !sendFifo_.empty()) {
    take(sendFifo_.front());
    sendFifo_.pop_front();
  }
}

std::vector<uint32_t> MailboxFifoModel::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

uint32_t MailboxFifoModel::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

uint32_t MailboxFifoModel::queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uint32_t(sendFifo_.size());
}

void MailboxFifoModel::pushReply(uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiveFifo_.push_back(word);
}

void MailboxFifoModel::take(uint32_t word) {
  taken_.push_back(word);
  // Splits the word into command, index and value: 0x02050007 writes 7 at index 5. Words with
  // another command are only recorded.
  if (word >> 24 == kSetXpt && store_) store_->write(WordAddress{0, 0, 150, word >> 16 & 0xFF}, word & 0xFFFF);
}

uint32_t MailboxFifoModel::readWord(uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (index) {
    case mailbox::MailboxPage::kStatus: {
      // A setting of 0 counts as 1, which keeps the modulo below from dividing by zero.
      const uint32_t every = settings_.statusReadsPerWord ? settings_.statusReadsPerWord : 1;
      // The read counter stands still while stalled but advances on an empty queue. The word is
      // taken before the flags are computed, so a full queue can report room in this same read.
      if (!stalled_ && ++statusReads_ % every == 0 && !sendFifo_.empty()) {
        take(sendFifo_.front());
        sendFifo_.pop_front();
      }
      uint32_t status = 0;
      if (receiveFifo_.empty()) status |= mailbox::MailboxPage::kReceiveEmpty;
      if (sendFifo_.size() >= settings_.capacity) status |= mailbox::MailboxPage::kSendFull;
      return status;
    }
    case mailbox::MailboxPage::kReceiveData: {
      // An empty queue reads as 0, just like a reply of 0; the receive-empty flag tells them
      // apart.
      if (receiveFifo_.empty()) return 0;
      const uint32_t word = receiveFifo_.front();
      receiveFifo_.pop_front();
      return word;
    }
    default:
      return 0;
  }
}

void MailboxFifoModel::writeWord(uint32_t index, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index != mailbox::MailboxPage::kSendData) return;
  if (sendFifo_.size() >= settings_.capacity) {
    ++dropped_;
    return;
  }
  sendFifo_.push_back(value);
}

}  // namespace zorvix::sim
