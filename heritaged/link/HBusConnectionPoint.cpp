/*
 * Sends queued frames over a serial line, checks each against the bytes read back, and feeds the
 * other received bytes to the packet parser. The transmit thread brackets a write with a txstart
 * and a txend step on a pipe, and the receive thread answers each, which settles whether incoming
 * bytes are echo or bus traffic. At txend the receive thread compares the capture with lastTx_ and
 * posts echoResult_, on which the transmit thread moves on or sends again. The pipes must exist
 * before the threads start, and the transmit thread must end first because it waits for the
 * other's answers.
 */
#include "heritaged/link/HBusConnectionPoint.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/connection/ConnectionPointPhy.h"
#include "common/thread/MyThreadClass.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/Log.h"

using zorvix::zlog;
using Clock = std::chrono::steady_clock;

namespace {

// The steps go as single bytes through notifyPipe_ and come back through ackPipe_.
constexpr uint8_t kTxStart = 1;
constexpr uint8_t kTxEnd = 2;
constexpr int kStackSize = 1024 * 1024;

void closePipe(int (&pipe)[2]) {
  for (int& fd : pipe) {
    if (fd >= 0) ::close(fd);
    // Marked closed, so a second stopLink() cannot close a number the process has since given to
    // another file.
    fd = -1;
  }
}

bool makePipe(int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// The format has to take a string, an int and a size_t in that order, as "%s::%d ... %zu" does.
void printStamped(const char* format, const char* where, int line, size_t size) {
  char stamp[32];
  const time_t now = time(nullptr);
  struct tm parts {};
  localtime_r(&now, &parts);
  strftime(stamp, sizeof stamp, "%F %T", &parts);
  std::printf("%s ", stamp);
  std::printf(format, where, line, size);
}

}  // namespace

class HBusConnectionPoint::LinkThread : public MyThreadClass {
 public:
  LinkThread(const char* name, std::function<void()> body) : MyThreadClass(name), body_(std::move(body)) {
    stackSize = kStackSize;
  }

 protected:
  void InternalThreadEntry() override { body_(); }

 private:
  std::function<void()> body_;
};

HBusConnectionPoint::HBusConnectionPoint(ITolkInternalClient* busClient, const std::string& name,
                                         const std::string& devicePath, ConnectedIPSManager* manager)
    : QZConnectionPoint(busClient, manager),
      devicePath_(devicePath),
      lineFactory_([] { return std::make_unique<HBusLine>(); }) {
  setPhy(std::make_unique<HBusPhy>(devicePath));
  setName(name);
  setUniqueID(name);
}

HBusConnectionPoint::~HBusConnectionPoint() {
  stopSendingThreads();
  stopLink();
}

// Gives 1 only when this call brought the link up; 0 means it was already up or the port did not
// open. After a failed open line_ stays null, so a later call tries again.
int HBusConnectionPoint::start() {
  QZConnectionPoint::start();
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (line_) return 0;
    auto line = lineFactory_();
    if (!line || !line->open(devicePath_)) {
      setConnected(false);
      return 0;
    }
    line_ = std::move(line);
    if (!makePipe(ackPipe_)) {
      zlog(LOG_CRIT, "Error Creating HBus txToRx_control_pipe_fd control pipe: %s\n", strerror(errno));
      abort();
    }
    if (!makePipe(notifyPipe_) || !makePipe(stopPipe_)) {
      zlog(LOG_CRIT, "Error Creating HBus rxToTx_control_pipe_fd control pipe: %s\n", strerror(errno));
      abort();
    }
    line_->flush();
    const int stopFd = stopPipe_[0];
    // The receive thread starts first, since the transmit thread's first handshake blocks until it
    // answers.
    rxThread_ = std::make_unique<LinkThread>("HBusRx", [this, stopFd] { rxLoop(stopFd); });
    rxThread_->start();
    // Set before the thread starts: txLoop() ends at once when it finds this false with its queue
    // lock held.
    txRunning_ = true;
    txThread_ = std::make_unique<LinkThread>("HBusTxThread", [this] { txLoop(); });
    txThread_->start();
  }
  setConnected(true);
  // Has to follow setConnected(true), as sendPacket() refuses the scan request on a link that is
  // not connected.
  scanDevices();
  return 1;
}

void HBusConnectionPoint::stop() {
  // The receive thread stops feeding the parser before the parser goes.
  stopLink();
  QZConnectionPoint::stop();
}

// May be called again on a stopped link: threads, pipes and line are each checked or marked as
// gone. Frames still queued are dropped, not sent.
void HBusConnectionPoint::stopLink() {
  std::lock_guard<std::mutex> lock(linkMutex_);
  setConnected(false);
  if (txThread_) {
    {
      std::lock_guard<std::mutex> queueLock(queueMutex_);
      txRunning_ = false;
      queue_.clear();
    }
    queueCond_.notify_all();
    {
      // The empty lock closes a gap: once it is had, the transmit thread is either already waiting
      // or will see txRunning_ false at its next check. Without it the notify could fall between
      // check and wait, and the thread would sleep on to its deadline.
      std::lock_guard<std::mutex> echoLock(echoMutex_);
    }
    echoCond_.notify_all();
    // The receive thread still answers a transmission in progress.
    txThread_->join();
    txThread_.reset();
  }
  if (rxThread_) {
    rxThread_->end();
    const uint8_t stop = 1;
    // This byte is what wakes the receive thread, whose poll() has no timeout.
    if (::write(stopPipe_[1], &stop, 1) != 1) zlog(LOG_ERR, "server client control pipe write:%s\n", strerror(errno));
    rxThread_->join();
    rxThread_.reset();
  }
  // Closed only after both joins, because the threads use these descriptors until they end.
  closePipe(notifyPipe_);
  closePipe(ackPipe_);
  closePipe(stopPipe_);
  if (line_) line_->close();
  line_.reset();
  // Forgets a half-decoded sequence, so it cannot colour the first bytes after the next start.
  std::lock_guard<std::mutex> decodeLock(decodeMutex_);
  decoder_.reset();
}

size_t HBusConnectionPoint::queuedFrames() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

bool HBusConnectionPoint::linkThreadsRunning() const { return txRunning_.load(); }

// ---- sending -------------------------------------------------------------------

int HBusConnectionPoint::sendPacket(const HBus2Packet& packet) {
  if (!isConnected()) {
    zlog(LOG_ERR, "sendPacket error: %s is not connected.\n", getName().c_str());
    return -1;
  }
  logPacket(packet, true);
  return sendBytes(packet.encode());
}

// A result of 0 means queued, not sent; what becomes of the frame on the line is not reported
// back. A stopped link or a full queue gives -1.
int HBusConnectionPoint::sendBytes(const std::vector<uint8_t>& bytes) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (!txRunning_) return -1;
  if (queue_.size() >= kQueueLimit) {
    lock.unlock();
    zlog(LOG_INFO, "****HBus TXQ full msg len = %zu\n", bytes.size());
    return -1;
  }
  if (bytes.size() > kLargeFrame) printStamped("%s::%d large sendBytes.size=%zu\n", "sendBytes", 110, bytes.size());
  queue_.push_back(bytes);
  lock.unlock();
  queueCond_.notify_one();
  return 0;
}

int HBusConnectionPoint::relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) {
  // A packet that came from this bus is not put back on it; 1 tells the caller so. Points are told
  // apart by name.
  if (source.getName() == getName()) return 1;
  return queuePacket(std::make_unique<GDPPacket>(packet));
}

void HBusConnectionPoint::scanDevices() {
  // While a scan runs, a further call sends nothing.
  if (isScanning()) return;
  uint8_t everyone[GDPPacket::kNameLength];
  std::memset(everyone, 0xFF, sizeof everyone);
  const GDPPacket request(everyone, reinterpret_cast<const uint8_t*>("TEST-APPRC"), gdpdatasupport::ONLINE_REQ, 0, 0,
                          nullptr, 0);
  sendPacket(request);
  zlog(LOG_DEBUG, "HBus Scan Devices: %s\n", getName().c_str());
  if (deviceScan_) startDeviceScan();
}

void HBusConnectionPoint::txLoop() {
  while (true) {
    std::vector<uint8_t> frame;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCond_.wait(lock, [this] { return !queue_.empty() || !txRunning_; });
      if (!txRunning_) break;
      frame = std::move(queue_.front());
      queue_.pop_front();
    }
    // The deadline runs on the monotonic clock: a clock step must not hold
    // or hurry a resend.
    const auto window = timings_.perByte * static_cast<long>(frame.size());
    {
      std::lock_guard<std::mutex> lock(echoMutex_);
      // Cleared before the first send, or the last frame's verdict would settle this one.
      echoResult_ = hbusecho::kNone;
    }
    // Taken before the write, so the window covers the sending too and not just the wait for the
    // echo.
    const auto started = Clock::now();
    // A frame given up on here is dropped without a resend, and the next one is taken.
    if (txBytes(frame) == kTxGiveUp) continue;
    auto deadline = started + window;
    int sends = 0;
    std::unique_lock<std::mutex> lock(echoMutex_);
    while (txRunning_) {
      if (echoResult_ == hbusecho::kMatches) break;
      if (echoResult_ == hbusecho::kDiffers) {
        zlog(LOG_WARNING, "Maximum retries exceeded. Exit. (%d)\n", kMaxRetries + 1);
        break;
      }
      if (echoCond_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
      // A verdict that came in just at the deadline still counts; only silence leads on to a
      // resend.
      if (echoResult_ != hbusecho::kNone || !txRunning_) continue;
      // Counts timeouts, so the first send is extra: with kMaxRetries at 3 the frame would go out
      // up to four times, and the fourth timeout would end it.
      if (++sends > kMaxRetries) {
        zlog(LOG_WARNING, "Maximum retries exceeded. Exit. (%d)\n", sends);
        break;
      }
      // txBytes() takes echoMutex_ itself, and the receive thread needs it to answer txend, so
      // keeping it here would lock both threads up.
      lock.unlock();
      const TxOutcome outcome = txBytes(frame);
      lock.lock();
      if (outcome == kTxGiveUp) break;
      // Moves on from the old deadline, not from now: with a 100 ms window the deadlines fall 100,
      // 200 and 300 ms after the start.
      deadline += window;
    }
  }
}

HBusConnectionPoint::TxOutcome HBusConnectionPoint::txBytes(const std::vector<uint8_t>& frame) {
  TxOutcome outcome = kTxDone;
  if (isConnected() && line_) {
    if (!waitRingIndicator()) {
      outcome = kTxGiveUp;
    } else {
      {
        std::lock_guard<std::mutex> lock(echoMutex_);
        // Stored before txstart, so that the receive thread compares the echo with this frame and
        // not the one before.
        lastTx_ = frame;
      }
      if (handshake(kTxStart, "txstart")) {
        if (!writeFrame(frame) || !waitTransmitterEmpty()) outcome = kTxGiveUp;
        // The receive thread leaves its capture in every case.
        handshake(kTxEnd, "txend");
      }
    }
  }
  line_->setOut1(false);
  return outcome;
}

// Drops and raises OUT1 anew before each look at the ring indicator. The clock is checked after
// the look, so at least one try is made however short the limit.
bool HBusConnectionPoint::waitRingIndicator() {
  const auto giveUp = Clock::now() + timings_.riLimit;
  while (true) {
    line_->setOut1(false);
    line_->setOut1(true);
    if (line_->ringIndicator() == HBusLine::kReady) return true;
    if (Clock::now() > giveUp) {
      zlog(LOG_WARNING, "HBusConnectionPoint::txBytes:: RI not ready within %lld ms, frame given up\n",
           static_cast<long long>(timings_.riLimit.count()));
      return false;
    }
    std::this_thread::sleep_for(timings_.riPoll);
  }
}

// Carries on after a partial write: if 6 of 10 bytes are taken, the next write starts at offset 6
// with 4 left. The limit is looked at only when a write takes nothing, so a line that keeps
// accepting bytes is not cut off.
bool HBusConnectionPoint::writeFrame(const std::vector<uint8_t>& frame) {
  const auto giveUp = Clock::now() + timings_.writeLimit;
  size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = line_->write(frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (Clock::now() > giveUp) {
      zlog(LOG_WARNING, "HBusConnectionPoint::txBytes:: frame given up after %zu of %zu bytes\n", done, frame.size());
      return false;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full output buffer is waited out for up to 10 ms at a time; other failures pause 1 ms
      // below, so neither case spins until the limit.
      pollfd p{line_->fd(), POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    zlog(LOG_ERR, "HBusConnectionPoint::sendBytes write error: %s\n", n < 0 ? strerror(errno) : "nothing written");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A finished write only means the bytes were accepted. txend has to wait until they have left, or
// the echo would be judged while the frame is still going out.
bool HBusConnectionPoint::waitTransmitterEmpty() {
  const auto giveUp = Clock::now() + timings_.drainLimit;
  while (line_->transmitterEmpty() != HBusLine::kReady) {
    if (Clock::now() > giveUp) {
      zlog(LOG_WARNING, "HBusConnectionPoint::txBytes:: transmitter not empty within %lld ms, frame given up\n",
           static_cast<long long>(timings_.drainLimit.count()));
      return false;
    }
    std::this_thread::sleep_for(timings_.riPoll);
  }
  return true;
}

// Blocks without a timeout until the receive thread answers, which is why stopLink() joins the
// transmit thread while the other still runs.
bool HBusConnectionPoint::handshake(uint8_t step, const char* what) {
  if (::write(notifyPipe_[1], &step, 1) != 1) {
    zlog(LOG_ERR, "HBusConnectionPoint::txBytes:: %s write error: %s\n", what, strerror(errno));
    return false;
  }
  uint8_t ack = 0;
  ssize_t n;
  do {
    n = ::read(ackPipe_[0], &ack, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) {
    zlog(LOG_ERR, "HBusConnectionPoint::txBytes:: control pipe read error: %s\n",
         n < 0 ? strerror(errno) : "closed");
    return false;
  }
  return true;
}

void HBusConnectionPoint::setEchoResult(hbusecho::Result result) {
  if (!txRunning_) return;
  {
    std::lock_guard<std::mutex> lock(echoMutex_);
    echoResult_ = result;
  }
  echoCond_.notify_all();
}

// ---- receiving -----------------------------------------------------------------

void HBusConnectionPoint::receiveBytes(const char* tag, const char* bytes, unsigned length) {
  // Guards the decoder against the reset in stopLink(); both callbacks below run with it held.
  std::lock_guard<std::mutex> lock(decodeMutex_);
  decoder_.decode(
      reinterpret_cast<const uint8_t*>(bytes), length,
      [&](const uint8_t* data, size_t n) {
        QZConnectionPoint::receiveBytes(tag, reinterpret_cast<const char*>(data), static_cast<unsigned>(n));
      },
      [&](ParmrkDecoder::Event event) {
        // A line event in mid-frame spoils what the parser has gathered, so the partial frame
        // goes: a break counts as a timeout, any other event as a receive error.
        dropPartialFrame(event == ParmrkDecoder::kBreak ? HBusStreamHandler::TIMEOUT : HBusStreamHandler::RX_ERRO);
      });
}

// Never cuts a chunk to fit: one that would pass kEchoLimit empties the whole capture and clears
// capturing, which also ends the loop in captureEcho().
void HBusConnectionPoint::appendEcho(std::vector<uint8_t>& echo, const uint8_t* bytes, size_t n, bool& capturing) {
  if (echo.size() + n > kEchoLimit) {
    zlog(LOG_ERR, "HBusReceiveThread overrun rx buf avoided\n");
    echo.clear();
    capturing = false;
    return;
  }
  echo.insert(echo.end(), bytes, bytes + n);
}

void HBusConnectionPoint::captureEcho(std::vector<uint8_t>& echo) {
  size_t expected;
  {
    std::lock_guard<std::mutex> lock(echoMutex_);
    expected = lastTx_.size();
  }
  bool capturing = true;
  // The number of rounds bounds the wait when no echo comes: 5 reads of 10 ms would take about 50
  // ms.
  for (int i = 0; i < timings_.echoReads && capturing; ++i) {
    // Counted after unescaping, since escape bytes make the raw echo longer than the frame and
    // would end the wait too early.
    if (hbusecho::unescapedLength(echo) >= expected) break;
    pollfd p{line_->fd(), POLLIN, 0};
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(timings_.echoRead).count();
    // A wait under one millisecond casts to 0, with which poll() would return at once, so it is
    // slept instead.
    if (waitMs > 0) {
      ::poll(&p, 1, static_cast<int>(waitMs));
    } else {
      std::this_thread::sleep_for(timings_.echoRead);
    }
    uint8_t buffer[kReadSize];
    const ssize_t n = line_->read(buffer, sizeof buffer);
    if (n > 0) appendEcho(echo, buffer, static_cast<size_t>(n), capturing);
  }
}

void HBusConnectionPoint::rxLoop(int stopFd) {
  const int notifyFd = notifyPipe_[0];
  const int ackFd = ackPipe_[1];
  const int portFd = line_->fd();
  bool watchPort = true;
  bool capturing = false;
  std::vector<uint8_t> echo;
  uint8_t buffer[kReadSize];
  auto acknowledge = [&](uint8_t step, const char* what) {
    if (::write(ackFd, &step, 1) != 1) zlog(LOG_ERR, "HBusReceiveThread:: %s write error: %s\n", what, strerror(errno));
  };
  auto readOnce = [&]() -> ssize_t {
    const ssize_t n = line_->read(buffer, sizeof buffer);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      zlog(LOG_ERR, "HBusReceiveThread recv err: %s\n", strerror(errno));
    }
    return n;
  };
  while (true) {
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {notifyFd, POLLIN, 0}, {portFd, POLLIN, 0}};
    // A port that is no longer watched is left out by count, as a failed descriptor would report
    // ready each time and keep the loop spinning.
    const int n = ::poll(fds, watchPort ? 3 : 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      zlog(LOG_ERR, "HBusReceiveThread select error: %s\n", strerror(errno));
      watchPort = true;
      continue;
    }
    if (fds[0].revents != 0) {
      uint8_t byte = 0;
      if (::read(stopFd, &byte, 1) != 1) {
        zlog(LOG_ERR, "HBusReceiveThread control pipe read error: %s\n", strerror(errno));
      } else if (byte == 1) {
        zlog(LOG_INFO, "HBusReceiveThread control notify received\n");
      }
      break;
    }
    // Steps are handled before port data. If both are ready at txstart, the read below takes the
    // waiting bytes for the parser before the frame goes out.
    if (fds[1].revents != 0) {
      uint8_t step = 0;
      if (::read(notifyFd, &step, 1) != 1) {
        zlog(LOG_ERR, "HBusReceiveThread read control pipe read error: %s\n", strerror(errno));
        continue;
      }
      if (step == kTxStart) {
        const ssize_t got = readOnce();
        if (got > 0) receiveBytes("HBUS", reinterpret_cast<const char*>(buffer), static_cast<unsigned>(got));
        acknowledge(kTxStart, "txstart");
        // Setting this after the answer loses nothing: the port is read by this thread alone, and
        // not between the two.
        capturing = true;
        echo.clear();
      } else if (step == kTxEnd) {
        captureEcho(echo);
        std::vector<uint8_t> sent;
        {
          std::lock_guard<std::mutex> lock(echoMutex_);
          sent = lastTx_;
        }
        const hbusecho::Result result = hbusecho::compare(echo, sent);
        // No verdict is posted for kNone, so the transmit thread waits on and may send again. A
        // verdict goes out before the answer, so txLoop() finds it as soon as txBytes() returns.
        if (result != hbusecho::kNone) setEchoResult(result);
        acknowledge(kTxEnd, "txendtack");
        echo.clear();
        capturing = false;
      } else {
        zlog(LOG_ERR, "HBusReceiveThread rcvd unknown %d\n", step);
      }
      continue;
    }
    if (watchPort && fds[2].revents != 0) {
      const ssize_t got = readOnce();
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) {
        // A port that failed (or a line whose far end went) is looked at
        // again only when a transmission reads it.
        if (got == 0) zlog(LOG_ERR, "HBusReceiveThread recv err: %s\n", "end of file");
        watchPort = false;
        continue;
      }
      // Between txstart and txend the bytes are taken as the frame's own echo and kept from the
      // parser; at other times they are bus traffic.
      if (capturing) {
        appendEcho(echo, buffer, static_cast<size_t>(got), capturing);
      } else {
        receiveBytes("HBUS", reinterpret_cast<const char*>(buffer), static_cast<unsigned>(got));
      }
    }
  }
  zlog(LOG_DEBUG, " HBusReceiveThread::InternalThreadEntry() Ended\n");
  std::printf(" HBusReceiveThread::InternalThreadEntry() Ended\n");
}
