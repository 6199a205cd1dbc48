#pragma once
// The coefficient buffers between the equaliser designs and the hardware's
// coefficient state machine. Designers push from any thread; the writer
// thread takes the whole backlog at once, and the full write pops one buffer
// at a time, both under the queue's lock, never holding it while writing.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "zorvixrouter/mixer/CoefficientQueue.h"

namespace zorvix::mixer {

class RegisterEQQueue : public CoefficientQueue {
 public:
  using Buffers = std::deque<std::unique_ptr<CoefficientBuffer>>;

  void push(std::unique_ptr<CoefficientBuffer> buffer) override;
  // Waits until the queue holds something (a null buffer too) or `stop` is
  // set and woken by a push, then takes every buffer, front first.
  Buffers takeAll(const std::atomic<bool>& stop);
  // The front buffer, removed; null when the queue is empty.
  std::unique_ptr<CoefficientBuffer> pop();
  bool empty() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  Buffers buffers_;
};

}  // namespace zorvix::mixer
