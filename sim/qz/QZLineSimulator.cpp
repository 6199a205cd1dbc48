/*
 * Simulates the far side of a line on its master descriptor. Each read is echoed as mode_ says,
 * searched for panel answers and then parsed; the packets found are recorded and passed to the
 * units, which can answer through send. This runs on the thread that start makes and stop ends.
 * mutex_ guards the settings, units and records, and writeMutex_ the outgoing bytes; neither is
 * held while a unit is called, so a unit may call back into the simulator.
 */
#include "sim/qz/QZLineSimulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace zorvix::sim {

QZLineSimulator::QZLineSimulator(int masterFd) : master_(masterFd) {
  parser_.addQZPacketListener(*this);
  parser_.addGDPPacketListener(this);
}

QZLineSimulator::~QZLineSimulator() { stop(); }

void QZLineSimulator::setEcho(Echo mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void QZLineSimulator::setLateDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  lateDelay_ = delay;
}

void QZLineSimulator::addUnit(std::shared_ptr<QZLineUnit> unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  units_.push_back(std::move(unit));
}

void QZLineSimulator::start() {
  // A thread that has ended by itself is still joinable, so stop has to come before another start.
  if (thread_.joinable()) return;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { run(); });
}

void QZLineSimulator::stop() {
  if (!thread_.joinable()) return;
  const char byte = 1;
  (void)!::write(stopPipe_[1], &byte, 1);
  // Joined before the pipe is closed, as run polls it until then. Afterwards start can be called
  // again.
  thread_.join();
  for (int& fd : stopPipe_) {
    ::close(fd);
    fd = -1;
  }
}

void QZLineSimulator::send(const std::vector<uint8_t>& bytes) {
  // Held for the whole buffer, so an echo and a unit's answer from another thread cannot
  // interleave.
  std::lock_guard<std::mutex> lock(writeMutex_);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A full line is waited on for at most 100 ms at a time and the write tried again; errors
      // other than EAGAIN and EINTR drop the rest.
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void QZLineSimulator::echo(const uint8_t* bytes, size_t n) {
  Echo mode;
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The settings are copied and the lock let go, because kLate takes the mutex again below and
    // send may wait.
    mode = mode_;
    delay = lateDelay_;
  }
  std::vector<uint8_t> copy(bytes, bytes + n);
  switch (mode) {
    case Echo::kEcho:
      send(copy);
      break;
    case Echo::kCorrupt:
      // Flips one bit of the middle byte and keeps the length: in a 20-byte read, byte 10 changes,
      // 0x41 to 0x51 for example. The caller never passes an empty read.
      copy[copy.size() / 2] ^= 0x10;
      send(copy);
      break;
    case Echo::kNone:
      break;
    case Echo::kLate: {
      std::lock_guard<std::mutex> lock(mutex_);
      late_.emplace_back(Clock::now() + delay, std::move(copy));
      break;
    }
  }
}

void QZLineSimulator::run() {
  uint8_t buffer[4096];
  while (true) {
    int timeoutMs = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!late_.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(late_.front().first - Clock::now());
        // Rounded down, so 12.7 ms left gives a timeout of 12; if poll wakes early, nothing is due
        // yet and the next turn waits again. An overdue echo gives 0, not a negative number, which
        // would wait without end.
        timeoutMs = static_cast<int>(std::max<long long>(0, wait.count()));
      }
    }
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {master_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    for (;;) {
      std::vector<uint8_t> due;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the front is tested, so late echoes leave in the order they were queued, even if a
        // shorter delay was set in between.
        if (late_.empty() || late_.front().first > Clock::now()) break;
        due = std::move(late_.front().second);
        late_.pop_front();
      }
      send(due);
    }
    if (fds[1].revents == 0) continue;
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) {
      // No slave open (the daemon is not running): look again shortly.
      pollfd stopOnly{stopPipe_[0], POLLIN, 0};
      // The pause waits on the stop pipe, so the loop neither spins while reads fail nor delays
      // stop.
      if (::poll(&stopOnly, 1, 20) > 0) break;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Has to come before the parsing, as record takes the last entry's index as the read a
      // packet arrived in.
      readSizes_.push_back(static_cast<size_t>(got));
    }
    echo(buffer, static_cast<size_t>(got));
    // Panel answers are recorded ahead of whatever the parser finds in the same read, wherever
    // they stood in it.
    hearPanelAnswers(buffer, static_cast<size_t>(got));
    parser_.process_byte("LINE", reinterpret_cast<const char*>(buffer), static_cast<unsigned>(got));
  }
}

void QZLineSimulator::hearPanelAnswers(const uint8_t* bytes, size_t n) {
  QZPacketList answers;
  for (auto& answer : findSwitchAnswers(bytes, n)) answers.push_back(std::move(answer));
  // Goes the same way as parsed packets, so the answers are recorded and reach the units.
  if (!answers.empty()) handleQZPacket(answers);
}

// Looks for whole frames of 20 bytes: 7 of header, 11 of payload and 2 of CRC, high byte first.
// The CRC covers the first 18 bytes. Where a test fails the search moves on by one byte, so a
// frame is found at any offset, but it must lie whole within `bytes`.
std::vector<std::shared_ptr<QZSwitchPacket>> findSwitchAnswers(const uint8_t* bytes, size_t n) {
  constexpr size_t kPayload = 11;
  constexpr size_t kFrame = 7 + kPayload + 2;
  std::vector<std::shared_ptr<QZSwitchPacket>> answers;
  for (size_t at = 0; at + kFrame <= n; ++at) {
    const uint8_t* f = bytes + at;
    if (f[0] != 'Q' || f[1] != 'Z' || f[2] != '2' || f[5] != qz::VIRTUAL_SWITCH_RSP || f[6] != kPayload) continue;
    HBusCrc crc;
    crc.updateBlock(f, 7 + kPayload);
    if (crc.crcHi() != f[7 + kPayload] || crc.crcLo() != f[8 + kPayload]) continue;
    auto answer = std::make_shared<QZSwitchPacket>();
    answer->setDestination(f[3]);
    answer->setSource(f[4]);
    answer->setFunction(qz::SWITCH_RSP);  // the same layout
    answer->readFields(f + 7);
    // Put back after readFields, because QZPanelUnit::onQZ takes only the virtual codes.
    answer->setFunction(qz::VIRTUAL_SWITCH_RSP);
    answers.push_back(std::move(answer));
    // With the loop's own step this moves 20 bytes, just past the frame.
    at += kFrame - 1;
  }
  return answers;
}

void QZLineSimulator::record(std::shared_ptr<const HBus2Packet> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  heard_.push_back({Clock::now(), readSizes_.empty() ? 0 : readSizes_.size() - 1, std::move(packet)});
}

void QZLineSimulator::handleQZPacket(const QZPacketList& packets) {
  std::vector<std::shared_ptr<QZLineUnit>> units;
  // The whole list is recorded before any unit hears it, so a unit's reaction cannot come ahead of
  // the record.
  for (const auto& packet : packets) record(packet);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    units = units_;
  }
  for (const auto& packet : packets) {
    for (const auto& unit : units) unit->onQZ(*packet, *this);
  }
}

void QZLineSimulator::handleQZPacket(const char*, const GDPPacket& packet) {
  record(std::make_shared<GDPPacket>(packet));
  std::vector<std::shared_ptr<QZLineUnit>> units;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    units = units_;
  }
  for (const auto& unit : units) unit->onGDP(packet, *this);
}

std::vector<QZLineSimulator::Heard> QZLineSimulator::heard() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heard_;
}

size_t QZLineSimulator::heardCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heard_.size();
}

std::vector<size_t> QZLineSimulator::readSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readSizes_;
}

size_t QZLineSimulator::count(int function, bool gdp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(heard_.begin(), heard_.end(), [&](const Heard& h) {
    // The function number alone is not enough: `gdp` chooses which of the two packet families is
    // counted.
    return h.packet->function() == function && (h.packet->isGDP() != 0) == gdp;
  }));
}

// ---- the panel -----------------------------------------------------------------

void QZPanelUnit::onQZ(const QZPacket& packet, QZLineSimulator&) {
  const auto* answer = dynamic_cast<const QZSwitchPacket*>(&packet);
  if (answer == nullptr) return;
  const int code = answer->function();
  if (code != qz::VIRTUAL_SWITCH_RSP && code != qz::VIRTUAL_PROTECT_RSP) return;
  if (answer->contr != address_) return;  // another panel's answer
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(*answer);
}

// Returns without waiting. The answer shows up in answers() once the line has heard it, provided
// this unit was added to that line and the answer's `contr` equals address_.
void QZPanelUnit::requestSwitch(QZLineSimulator& line, int out, int in, uint32_t levels) const {
  QZSwitchPacket request;
  request.setSwitchRequest(true, in, out, levels, 0);
  request.setSource(address_);
  request.setDestination(0);
  line.send(request);
}

std::vector<QZSwitchPacket> QZPanelUnit::answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

}  // namespace zorvix::sim
