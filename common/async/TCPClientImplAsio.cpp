/*
 * Keeps a TCP link going through a cycle of handlers: resolveAndConnect() opens a socket,
 * connectHandler() starts the read, idle and heartbeat chains, and close() or a failed connect
 * arms the timer that leads back to the start. Each new socket gets a new generation number;
 * handlers carry the number they started with and do nothing once it is out of date. Writers fill
 * pending_, and one batch at a time moves to inFlight_ to be written. stop() raises an atomic flag
 * at once and leaves the cleanup to the loop.
 */
#include "common/async/TCPClientImplAsio.h"

#include <csignal>
#include <cstdio>

namespace qmx {

TCPClientImplAsio::TCPClientImplAsio(asio::io_context& io, std::vector<IpDetails> servers)
    : io_(io), servers_(std::move(servers)), reconnectTimer_(io), signals_(io) {}

TCPClientImplAsio::TCPClientImplAsio(asio::io_context& io, const std::string& host, int port)
    : TCPClientImplAsio(io, std::vector<IpDetails>{IpDetails{host, port}}) {}

TCPClientImplAsio::~TCPClientImplAsio() = default;

void TCPClientImplAsio::connect() {
  if (stopping()) return;
  if (!signalsArmed_) {
    signalsArmed_ = true;
    std::error_code ignored;
    signals_.add(SIGINT, ignored);
    signals_.add(SIGTERM, ignored);
    signals_.add(SIGQUIT, ignored);
    // This wait holds a reference, so the client stays alive until a signal arrives or doStop()
    // cancels the wait.
    signals_.async_wait([self = shared_from_this()](const std::error_code& ec, int) {
      if (!ec) self->stop();
    });
  }
  resolveAndConnect();
}

void TCPClientImplAsio::retireConnectionLocked() {
  ++generation_;
  linkUp_ = false;
  pending_.clear();
  // Drops only this reference; a write still running keeps its own hold on the batch.
  inFlight_.reset();
}

void TCPClientImplAsio::resolveAndConnect() {
  if (stopping() || servers_.empty()) return;
  if (servers_.size() == 1) {
    current_ = servers_[0];
  } else {
    // With three servers the attempts use 0, 1 and 2; the index is then 3 and wraps to 0.
    if (nextIndex_ >= servers_.size()) nextIndex_ = 0;
    current_ = servers_[nextIndex_++];
  }

  // Only numeric addresses are tried: a name would need a blocking lookup.
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(current_.host, ec);
  if (ec || current_.port < 1 || current_.port > 65535) {
    // An unusable address counts as a failed attempt, but the connect callbacks are not called.
    // The next server in the list gets its turn after the reconnect period.
    scheduleReconnect();
    return;
  }

  uint64_t generation;
  {
    // write() looks at socket_ from other threads, so the socket is replaced under the lock,
    // together with the generation change.
    std::lock_guard<std::mutex> lock(writeMutex_);
    retireConnectionLocked();
    generation = generation_;
    socket_ = std::make_unique<asio::ip::tcp::socket>(io_);
  }
  if (connecting_) connecting_(current_);
  // The connecting callback may have called stop().
  if (stopping()) return;
  const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(current_.port));
  socket_->async_connect(endpoint, [self = shared_from_this(), generation](const std::error_code& e) {
    self->connectHandler(generation, e);
  });
}

void TCPClientImplAsio::connectHandler(uint64_t generation, const std::error_code& ec) {
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (stopping() || generation != generation_) return;
    // Writes are accepted from here on, so that the owner's connect handler
    // can log in on the new link.
    if (!ec) linkUp_ = true;
  }
  if (!ec) connected_ = true;

  // The callback's return value decides only what is logged; whether to reconnect depends on `ec`
  // itself.
  const std::error_code reported = connectResult_ ? connectResult_(ec) : ec;
  if (reported) {
    std::fprintf(stderr, "%s - connectHandler Error: %s to %s:%d\n", name_.c_str(), reported.message().c_str(),
                 current_.host.c_str(), current_.port);
  }
  if (stopping()) return;
  if (ec) {
    scheduleReconnect();
    return;
  }

  std::error_code ignored;
  socket_->set_option(asio::ip::tcp::no_delay(noDelay_), ignored);
  idleTimer_ = std::make_unique<asio::steady_timer>(io_);
  if (heartbeat_) {
    heartbeatTimer_ = std::make_unique<asio::steady_timer>(io_);
    doHeartbeat(generation);
  }
  startRead(generation);
}

void TCPClientImplAsio::startRead(uint64_t generation) {
  lastReceived_ = std::chrono::steady_clock::now();
  // Moving the expiry cancels the previous wait, whose handler then returns on its error. Each
  // received chunk thus starts the idle period afresh.
  startIdleTimer(generation);
  socket_->async_read_some(
      asio::buffer(readBuffer_), [self = shared_from_this(), generation](const std::error_code& ec, size_t n) {
        if (self->stopping() || generation != self->generation_) return;
        if (ec) {
          if (ec != asio::error::operation_aborted) self->close("read error");
          return;
        }
        // The next read reuses readBuffer_, so the callback must use or copy the bytes before it
        // returns.
        if (self->data_) self->data_(self->readBuffer_.data(), n, self->current_);
        // The data callback may have closed or stopped the link.
        if (self->stopping() || generation != self->generation_) return;
        self->startRead(generation);
      });
}

void TCPClientImplAsio::startIdleTimer(uint64_t generation) {
  if (!idleTimer_) return;
  idleTimer_->expires_after(idlePeriod_);
  idleTimer_->async_wait([self = shared_from_this(), generation](const std::error_code& ec) {
    if (ec || self->stopping() || generation != self->generation_) return;
    self->checkIdle(generation);
  });
}

void TCPClientImplAsio::checkIdle(uint64_t generation) {
  const auto silence = std::chrono::steady_clock::now() - lastReceived_;
  // With a period of 5000 ms, the check after 5 s of silence calls the warning and waits again;
  // the one after about 10 s closes the link.
  if (silence >= 2 * idlePeriod_) {
    std::fprintf(stderr, "%s - TCP Client: socket no response. Closing.\n", name_.c_str());
    close("no resp timeout");
    return;
  }
  if (silence >= idlePeriod_ && idleWarning_) {
    idleWarning_();
    if (stopping() || generation != generation_) return;
  }
  startIdleTimer(generation);
}

void TCPClientImplAsio::setHeartbeat(std::chrono::milliseconds period, HeartbeatCallback cb) {
  // Runs at once on the loop thread and is queued from any other. Before a link exists the values
  // are only stored, and connectHandler() starts the heartbeat.
  asio::dispatch(io_, [self = shared_from_this(), period, cb = std::move(cb)]() mutable {
    self->heartbeatPeriod_ = period;
    self->heartbeat_ = std::move(cb);
    if (self->stopping() || !self->connected_ || !self->heartbeat_) return;
    // Replacing the timer cancels the wait of the old one, which the generation check would not
    // stop on the same link.
    self->heartbeatTimer_ = std::make_unique<asio::steady_timer>(self->io_);
    self->doHeartbeat(self->generation_);
  });
}

void TCPClientImplAsio::doHeartbeat(uint64_t generation) {
  if (!heartbeatTimer_) return;
  // The first beat comes one period after the start, and each later wait begins when the callback
  // has returned.
  heartbeatTimer_->expires_after(heartbeatPeriod_);
  heartbeatTimer_->async_wait([self = shared_from_this(), generation](const std::error_code& ec) {
    if (ec || self->stopping() || generation != self->generation_) return;
    if (self->heartbeat_) self->heartbeat_();
    if (self->stopping() || generation != self->generation_) return;
    self->doHeartbeat(generation);
  });
}

std::error_code TCPClientImplAsio::write(Buffers buffers) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!socket_ || !linkUp_ || stopRequested_) return std::make_error_code(std::errc::not_connected);
    // The limit is tested before adding, so a message is never split: with 1000 buffers waiting,
    // one of three pieces still enters and makes 1003, and the next is refused.
    if (pending_.size() > kMaxPendingBuffers) return std::make_error_code(std::errc::no_buffer_space);
    for (auto& b : buffers) pending_.push_back(std::move(b));
    // A batch is already on its way; writeDone() will pick up what was just queued. Starting a
    // second write here could mix the bytes of both.
    if (inFlight_) return {};
    inFlight_ = std::make_shared<Buffers>();
    inFlight_->swap(pending_);
    generation = generation_;
  }
  // The socket belongs to the loop thread: the gathered write starts there.
  asio::post(io_, [self = shared_from_this(), generation] { self->startWrite(generation); });
  return {};
}

void TCPClientImplAsio::startWrite(uint64_t generation) {
  std::shared_ptr<Buffers> batch;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (stopping() || generation != generation_ || !inFlight_) return;
    batch = inFlight_;
  }
  std::vector<asio::const_buffer> views;
  views.reserve(batch->size());
  for (const auto& b : *batch) views.push_back(asio::buffer(b));
  // The batch rides along with the handler, so its bytes outlive the write
  // even when the connection is retired meanwhile.
  asio::async_write(*socket_, views,
                    [self = shared_from_this(), generation, batch](const std::error_code& ec, size_t) {
                      self->writeDone(generation, ec);
                    });
}

void TCPClientImplAsio::writeDone(uint64_t generation, const std::error_code& ec) {
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (stopping() || generation != generation_) return;
    inFlight_.reset();
    // Everything queued during the last write goes out as one batch: two messages of three pieces
    // each become a single write of six buffers.
    if (!ec && !pending_.empty()) {
      inFlight_ = std::make_shared<Buffers>();
      inFlight_->swap(pending_);
      more = true;
    }
  }
  if (ec) {
    // close() takes writeMutex_ itself, so it is called after the lock above is released.
    close("write error");
    return;
  }
  if (more) startWrite(generation);
}

void TCPClientImplAsio::close(const std::string& reason) {
  // A read error and a write error can both report the same broken link; only the first one closes
  // it and schedules a reconnect.
  if (!connected_) return;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    retireConnectionLocked();
  }
  connected_ = false;
  // The link is already retired here, so a write() from this callback returns not_connected.
  if (closed_) closed_(reason);
  std::error_code ignored;
  if (socket_) socket_->close(ignored);
  idleTimer_.reset();
  heartbeatTimer_.reset();
  scheduleReconnect();
}

void TCPClientImplAsio::scheduleReconnect() {
  if (stopping()) return;
  // Setting a new expiry cancels an earlier wait, so a single reconnect stays pending.
  reconnectTimer_.expires_after(reconnectPeriod_);
  reconnectTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
    if (ec || self->stopping()) return;
    self->resolveAndConnect();
  });
}

void TCPClientImplAsio::stop() {
  // The flag makes write() and the handlers give up even before doStop() has run; repeated calls
  // end here.
  if (stopRequested_.exchange(true)) return;
  asio::dispatch(io_, [self = shared_from_this()] { self->doStop(); });
}

void TCPClientImplAsio::doStop() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    retireConnectionLocked();
  }
  connected_ = false;
  std::error_code ignored;
  if (socket_) socket_->close(ignored);
  idleTimer_.reset();
  reconnectTimer_.cancel();
  heartbeatTimer_.reset();
  heartbeat_ = nullptr;
  // Ends the signal wait and with it the reference its handler holds.
  signals_.cancel(ignored);
  signals_.clear(ignored);
}

}  // namespace qmx
