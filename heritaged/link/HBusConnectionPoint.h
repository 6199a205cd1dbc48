#pragma once
// heritaged's link to the QZ family's HBus: one serial port shared by every
// unit on the bus. A frame is checked by reading it back: the transmit
// thread raises OUT1, waits for RI, writes the frame and waits for the
// transmitter to empty, while the receive thread, told through a pipe,
// captures the echo instead of parsing. An echo equal to the frame ends it;
// a different one (a collision) drops it; none at all sends it again, six
// sends at most. Everything else read from the port is unescaped (PARMRK)
// into the point's frame parser.
//
// Threads: sendBytes only queues (1,000 frames); the transmit thread owns the
// port's output and OUT1, the receive thread its input. stop() ends both
// threads, closes the port and the pipes and then drops the parser, so no
// byte reaches a parser that is gone; start() opens everything again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "heritaged/link/HBusLine.h"
#include "heritaged/link/ParmrkDecoder.h"
#include "heritaged/link/QZConnectionPoint.h"

class MyThreadClass;

class HBusConnectionPoint : public QZConnectionPoint {
 public:
  static constexpr size_t kQueueLimit = 1000;
  static constexpr size_t kLargeFrame = 300;
  static constexpr int kMaxRetries = 5;
  static constexpr size_t kReadSize = 300;
  static constexpr size_t kEchoLimit = 599;

  // Every wait of the link; the defaults are the bus's own figures.
  struct Timings {
    std::chrono::microseconds perByte{200};     // echo deadline per frame byte
    std::chrono::microseconds echoRead{200};    // each read of the echo waits this long
    int echoReads = 2;                          // reads of the echo after the frame left
    std::chrono::microseconds riPoll{10};       // between two looks at RI
    std::chrono::milliseconds riLimit{100};     // RI not ready this long: frame given up
    std::chrono::milliseconds drainLimit{100};  // transmitter not empty this long: given up
    std::chrono::milliseconds writeLimit{1000}; // write errors this long: given up
  };
  using LineFactory = std::function<std::unique_ptr<HBusLine>()>;

  // `busClient` and `manager` are not owned; either may be null.
  HBusConnectionPoint(ITolkInternalClient* busClient, const std::string& name, const std::string& devicePath,
                      ConnectedIPSManager* manager);
  ~HBusConnectionPoint() override;

  // ---- settings (before start) ----
  void setTimings(const Timings& timings) { timings_ = timings; }
  // The port stand-in; a plain HBusLine by default.
  void setLineFactory(LineFactory factory) { lineFactory_ = std::move(factory); }
  // Whether a scan keeps asking the units on the line (on by default); the
  // link's own tests count every frame and leave it off.
  void setDeviceScan(bool on) { deviceScan_ = on; }

  // 1 when the port opened (the link threads run and the bus is scanned),
  // 0 when it did not (logged; the point stays down, without threads).
  int start() override;
  void stop() override;

  void receiveBytes(const char* tag, const char* bytes, unsigned length) override;
  // -1 (logged) when the point is not connected; else sendBytes' result.
  int sendPacket(const HBus2Packet& packet) override;
  // 0 queued; -1 when the queue is full (logged) or the link is down.
  int sendBytes(const std::vector<uint8_t>& bytes) override;
  int linkType() const override { return kHBus; }
  // Nothing goes back to the point it came from (nonzero); else queued.
  int relayGDPPacket(QZConnectionPoint& source, const GDPPacket& packet) override;
  // An ONLINE_REQ to every station, and the device scan started unless it
  // runs already.
  void scanDevices();

  size_t queuedFrames() const;
  bool linkThreadsRunning() const;

 private:
  enum TxOutcome { kTxDone, kTxGiveUp };
  class LinkThread;

  void stopLink();
  void txLoop();
  void rxLoop(int stopFd);
  TxOutcome txBytes(const std::vector<uint8_t>& frame);
  bool waitRingIndicator();
  bool writeFrame(const std::vector<uint8_t>& frame);
  bool waitTransmitterEmpty();
  // Writes `step` to the receive thread and reads its acknowledgement.
  bool handshake(uint8_t step, const char* what);
  void setEchoResult(hbusecho::Result result);
  void captureEcho(std::vector<uint8_t>& echo);
  void appendEcho(std::vector<uint8_t>& echo, const uint8_t* bytes, size_t n, bool& capturing);

  const std::string devicePath_;
  Timings timings_;
  LineFactory lineFactory_;
  bool deviceScan_ = true;

  std::mutex linkMutex_;  // start/stop
  std::unique_ptr<HBusLine> line_;
  int notifyPipe_[2] = {-1, -1};  // transmit -> receive
  int ackPipe_[2] = {-1, -1};     // receive -> transmit
  int stopPipe_[2] = {-1, -1};
  std::unique_ptr<LinkThread> rxThread_;
  std::unique_ptr<LinkThread> txThread_;

  mutable std::mutex queueMutex_;
  std::condition_variable queueCond_;
  std::deque<std::vector<uint8_t>> queue_;
  std::atomic<bool> txRunning_{false};

  std::mutex echoMutex_;
  std::condition_variable echoCond_;
  hbusecho::Result echoResult_ = hbusecho::kNone;
  std::vector<uint8_t> lastTx_;

  std::mutex decodeMutex_;
  ParmrkDecoder decoder_;
};
