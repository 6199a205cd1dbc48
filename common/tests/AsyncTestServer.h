/*
 * Serves TCP clients from an asio event loop on a thread of its own: accept() and read() each
 * start the next operation from their handler, and the parser turns the bytes into frames_. The
 * public methods that touch the acceptor or the connections post their work to that thread;
 * start() and stop() wait for it, sendRaw() does not. frames_ and accepted_ are shared with the
 * test under mutex_, and changed_ wakes its waits.
 */
#pragma once
// A minimal loopback peer for the asynchronous client's tests: accepts TCP
// connections on 127.0.0.1, cuts what they send into frames and can send
// raw bytes or frames back. It runs its own event loop on its own thread.
#include <asio.hpp>

#include <array>
#include <chrono>
#include <future>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/NetStringStreamParser.h"

namespace zorvix::testkit {

// Polls `done` every millisecond until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class AsyncTestServer {
 public:
  // Listens on a free port at once.
  AsyncTestServer() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) { start(0); }
  ~AsyncTestServer() {
    // stop() waits for a handler on the loop, so it must come while the loop still runs; stopping
    // io_ first would leave it waiting for good.
    stop();
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // Listens again (on `port`, or a free one for 0).
  void start(int port) {
    std::promise<int> bound;
    asio::post(io_, [this, port, &bound] {
      acceptor_ = std::make_unique<asio::ip::tcp::acceptor>(io_);
      asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
      acceptor_->open(ep.protocol());
      // Lets a restart bind the same port while old connections still linger in TIME_WAIT.
      acceptor_->set_option(asio::ip::tcp::acceptor::reuse_address(true));
      acceptor_->bind(ep);
      acceptor_->listen();
      accept();
      // For port 0 this is the port the system chose. start() blocks until it is set, which keeps
      // the captured reference to bound valid.
      bound.set_value(acceptor_->local_endpoint().port());
    });
    port_ = bound.get_future().get();
  }

  // Stops listening and drops every connection.
  void stop() {
    std::promise<void> done;
    asio::post(io_, [this, &done] {
      std::error_code ignored;
      if (acceptor_) acceptor_->close(ignored);
      acceptor_.reset();
      for (auto& c : connections_) c->socket.close(ignored);
      // Aborted reads still hold their Connection by shared_ptr, so it lives until their handlers
      // are done.
      connections_.clear();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Sends to the newest connection.
  void sendRaw(const std::string& bytes) {
    asio::post(io_, [this, bytes] {
      if (connections_.empty()) return;
      // async_write() doesn't copy the bytes; the handler's share of data keeps them alive until
      // the write ends.
      auto data = std::make_shared<std::string>(bytes);
      asio::async_write(connections_.back()->socket, asio::buffer(*data), [data](const std::error_code&, size_t) {});
    });
  }
  // The text "hello" goes out as 5:hello; with the size counted in bytes.
  void sendFrame(const std::string& text) { sendRaw(std::to_string(text.size()) + ":" + text + ";"); }

  std::vector<std::string> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void clearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }
  int connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  bool waitForFrames(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
  }
  bool waitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
  }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    std::array<char, 4096> buffer{};
    qmx::NetStringStreamParser parser;
  };

  void accept() {
    auto conn = std::make_shared<Connection>(io_);
    acceptor_->async_accept(conn->socket, [this, conn](const std::error_code& ec) {
      if (ec) return;
      conn->parser.setFrameCallback([this](std::vector<char>&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The last char of the vector is left out: a vector of 6 gives a text of 5.
        frames_.emplace_back(f.data(), f.size() - 1);
        changed_.notify_all();
      });
      // Added before accepted_ goes up, so a sendRaw() after waitForConnections() finds the
      // connection.
      connections_.push_back(conn);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++accepted_;
        changed_.notify_all();
      }
      read(conn);
      // stop() may have reset acceptor_ while this handler was already queued.
      if (acceptor_) accept();
    });
  }

  void read(const std::shared_ptr<Connection>& conn) {
    conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](const std::error_code& ec, size_t n) {
      if (ec) return;
      conn->parser.feed(conn->buffer.data(), n);
      read(conn);
    });
  }

  asio::io_context io_;
  // Keeps run() from returning while there is nothing to do yet.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
  std::list<std::shared_ptr<Connection>> connections_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
  int accepted_ = 0;

  // Declared last so that the loop starts after the other members are built.
  std::thread thread_;
};

}  // namespace zorvix::testkit
