#pragma once
// Cuts the bytes received on one QZ link into QZ and GDP frames and hands the
// packets to the registered listeners.
//
// The machine stores one frame at a time in a 300-byte buffer (the largest
// GDP frame) and checks the magic, the GDP length bound and both CRC bytes as
// they arrive. A rejected frame costs only itself: its bytes go to the packet
// log as an error line, and a byte that broke the magic is looked at again as
// the first byte of the next frame. No frame is filtered by its address.
//
// At the end of each `process_byte` call the QZ listeners receive the call's
// QZ packets as one list, then the GDP listeners each GDP packet in arrival
// order, all on the calling thread. Listeners may register or remove
// listeners from inside a delivery (see ListenerList).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/thread/ListenerList.h"
#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/HBusCrc.h"
#include "heritaged/protocol/QZPacket.h"

using QZPacketList = std::vector<std::shared_ptr<const QZPacket>>;

class QZMessageCallback {
 public:
  virtual ~QZMessageCallback() = default;
  virtual void handleQZPacket(const QZPacketList& packets) = 0;
};

class GDPMessageCallback {
 public:
  virtual ~GDPMessageCallback() = default;
  // `tag` is what the caller of process_byte passed.
  virtual void handleQZPacket(const char* tag, const GDPPacket& packet) = 0;
};

// Where the handler writes its packet-log lines: the owning connection point.
class HBusPacketLog {
 public:
  virtual ~HBusPacketLog() = default;
  virtual void logReceived(const HBus2Packet& packet) = 0;
  // The bytes of a rejected frame, "%02x" separated by blanks.
  virtual void logError(const std::string& text) = 0;
};

class HBusStreamHandler {
 public:
  enum Mode { QZ = 0, GDP = 1 };
  enum Reason { PROC_OK, BAD_1ST, BAD_2ND, BAD_3RD, NOT_FOR_ME, TOO_BI, BAD_CRCLO, BAD_CRCHI, RX_ERRO, TIMEOUT };
  static constexpr size_t kBufferSize = GDPPacket::kMaxFrame;

  static const char* reasonName(int reason);

  explicit HBusStreamHandler(HBusPacketLog* log = nullptr);
  ~HBusStreamHandler();
  HBusStreamHandler(const HBusStreamHandler&) = delete;
  HBusStreamHandler& operator=(const HBusStreamHandler&) = delete;

  void process_byte(const char* tag, const char* bytes, unsigned length);

  // 0, or -1 (logged) when already registered.
  int addQZPacketListener(QZMessageCallback& listener);
  // 0, or -1 when not registered.
  int removeQZPacketListener(QZMessageCallback& listener);
  int addGDPPacketListener(GDPMessageCallback* listener);
  int removeGDPPacketListener(GDPMessageCallback* listener);

  // Drops the frame being received; reasons above BAD_1ST are logged.
  void reportJunk(int reason);

  Mode mode() const { return mode_; }
  size_t count() const { return count_; }

 private:
  void step(uint8_t byte, QZPacketList& qzPackets, std::vector<GDPPacket>& gdpPackets);
  void stepQZ(uint8_t byte, QZPacketList& qzPackets);
  void stepGDP(uint8_t byte, std::vector<GDPPacket>& gdpPackets);
  // Checks the two CRC bytes at frame positions `crcAt` and `crcAt` + 1;
  // true when the frame is complete.
  bool checkCrc(uint8_t byte, size_t crcAt);

  HBusPacketLog* log_;
  uint8_t buffer_[kBufferSize];
  size_t count_ = 0;
  Mode mode_ = QZ;
  size_t length_ = 0;
  HBusCrc crc_;
  ListenerList<QZMessageCallback*> qzListeners_;
  ListenerList<GDPMessageCallback*> gdpListeners_;
};
