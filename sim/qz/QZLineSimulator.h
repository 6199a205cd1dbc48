#pragma once
// The far side of heritaged's HBus serial port: a pseudo-terminal's master
// end that behaves as the bus does. Every byte the daemon writes comes back
// as the bus's echo (or a corrupted echo, no echo, a late one), and the
// frames are decoded with the byte layer's codec and handed to the units
// that play on the line (a panel, a router), which answer on it.
//
// One thread reads the master; units run on it. send() may be called from
// any thread: each frame goes out in one write, never interleaved.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "heritaged/protocol/HBusStreamHandler.h"

namespace zorvix::sim {

class QZLineSimulator;

// A unit on the simulated bus.
class QZLineUnit {
 public:
  virtual ~QZLineUnit() = default;
  virtual void onQZ(const QZPacket& packet, QZLineSimulator& line) {
    (void)packet;
    (void)line;
  }
  virtual void onGDP(const GDPPacket& packet, QZLineSimulator& line) {
    (void)packet;
    (void)line;
  }
};

class QZLineSimulator : private QZMessageCallback, private GDPMessageCallback {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Echo { kEcho, kCorrupt, kNone, kLate };
  struct Heard {
    Clock::time_point at;
    size_t read;  // index of the master read the frame ended in
    std::shared_ptr<const HBus2Packet> packet;
  };

  // `masterFd` stays the caller's.
  explicit QZLineSimulator(int masterFd);
  ~QZLineSimulator();
  QZLineSimulator(const QZLineSimulator&) = delete;
  QZLineSimulator& operator=(const QZLineSimulator&) = delete;

  void setEcho(Echo mode);
  // How long a late echo waits (well past the daemon's echo window).
  void setLateDelay(std::chrono::milliseconds delay);
  void addUnit(std::shared_ptr<QZLineUnit> unit);
  void start();
  void stop();

  // Bytes onto the line as a unit sends them, in one write.
  void send(const std::vector<uint8_t>& bytes);
  void send(const HBus2Packet& packet) { send(packet.encode()); }

  // Every frame the daemon sent, in order.
  std::vector<Heard> heard() const;
  size_t heardCount() const;
  // The sizes of the master's reads: what the daemon wrote, write by write
  // as far as the terminal keeps them apart.
  std::vector<size_t> readSizes() const;
  // How many frames the daemon sent whose function is `function` (QZ or GDP
  // by `gdp`).
  size_t count(int function, bool gdp) const;

 private:
  void handleQZPacket(const QZPacketList& packets) override;
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;
  void run();
  void echo(const uint8_t* bytes, size_t n);
  void hearPanelAnswers(const uint8_t* bytes, size_t n);
  void record(std::shared_ptr<const HBus2Packet> packet);

  const int master_;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  HBusStreamHandler parser_;

  mutable std::mutex mutex_;  // everything below
  Echo mode_ = Echo::kEcho;
  std::chrono::milliseconds lateDelay_{200};
  std::vector<std::shared_ptr<QZLineUnit>> units_;
  std::vector<Heard> heard_;
  std::vector<size_t> readSizes_;
  std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> late_;

  std::mutex writeMutex_;
};

// The codec reads no panel answers (heritaged only sends them): the whole,
// checked VIRTUAL_SWITCH_RSP frames in `bytes`, as heritaged writes each
// frame in one write.
std::vector<std::shared_ptr<QZSwitchPacket>> findSwitchAnswers(const uint8_t* bytes, size_t n);

// A control panel at a bus address: asks for virtual switches and keeps the
// switch and protect answers addressed to it.
class QZPanelUnit : public QZLineUnit {
 public:
  explicit QZPanelUnit(uint8_t address) : address_(address) {}
  void onQZ(const QZPacket& packet, QZLineSimulator& line) override;
  // A VIRTUAL_SWITCH_REQ from this panel.
  void requestSwitch(QZLineSimulator& line, int out, int in, uint32_t levels) const;
  std::vector<QZSwitchPacket> answers() const;
  uint8_t address() const { return address_; }

 private:
  const uint8_t address_;
  mutable std::mutex mutex_;
  std::vector<QZSwitchPacket> answers_;
};

}  // namespace zorvix::sim
