#pragma once
// An Asio event loop on a thread of its own, for tests of code that lives on
// a loop: call() runs a function there and waits for it.
#include <asio.hpp>

#include <future>
#include <thread>

namespace zorvix::testkit {

class LoopThread {
 public:
  LoopThread() : guard_(asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs fn on the loop and waits for it.
  template <typename F>
  void call(F fn) {
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Stops the loop and joins its thread; objects bound to the loop can then
  // be destroyed from any thread. Later calls do nothing.
  void stop() {
    if (!thread_.joinable()) return;
    guard_.reset();
    io.stop();
    thread_.join();
  }

  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace zorvix::testkit
