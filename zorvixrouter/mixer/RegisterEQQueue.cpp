/*
 * Hands buffers from designers to the writing side in push order, with one mutex guarding the
 * deque and a condition variable waking takeAll().
 */
#include "zorvixrouter/mixer/RegisterEQQueue.h"

namespace zorvix::mixer {

void RegisterEQQueue::push(std::unique_ptr<CoefficientBuffer> buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.push_back(std::move(buffer));
  }
  // Notifies after unlocking, so the woken thread need not wait for this one to release the mutex.
  condition_.notify_one();
}

RegisterEQQueue::Buffers RegisterEQQueue::takeAll(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [&] { return !buffers_.empty() || stop; });
  Buffers taken;
  // Swapping empties the queue in one step; after a stop the result may be empty.
  taken.swap(buffers_);
  return taken;
}

std::unique_ptr<CoefficientBuffer> RegisterEQQueue::pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffers_.empty()) return nullptr;
  std::unique_ptr<CoefficientBuffer> front = std::move(buffers_.front());
  buffers_.pop_front();
  return front;
}

bool RegisterEQQueue::empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.empty();
}

size_t RegisterEQQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}

}  // namespace zorvix::mixer
