/*
 * Assembles frames one byte at a time, with count_, mode_, length_ and crc_ holding the position
 * between bytes, so a frame may be spread over several process_byte calls. step stores the byte
 * and checks the magic, then stepQZ or stepGDP finds the length, feeds the CRC and builds a packet
 * once checkCrc accepts the last byte. Good and bad frames both end in reportJunk, which resets
 * the state for the next one. Listeners are called after the whole input has been stepped through.
 */
#include "heritaged/protocol/HBusStreamHandler.h"

#include <cstdio>

#include "platform/Log.h"

using zorvix::zlog;

namespace {

constexpr size_t kQZHeader = 7;  // "QZ2", destination, source, function, length
constexpr size_t kGDPHeader = GDPPacket::kHeaderLength;

}  // namespace

const char* HBusStreamHandler::reasonName(int reason) {
  // Indexed by Reason, so the order must follow the enum, and the bound below relies on TIMEOUT
  // being the last value.
  static const char* const kNames[] = {"PROC_OK", "BAD_1ST",   "BAD_2ND",   "BAD_3RD", "NOT_FOR_ME",
                                       "TOO_BI",  "BAD_CRCLO", "BAD_CRCHI", "RX_ERRO", "TIMEOUT"};
  return reason >= 0 && reason <= TIMEOUT ? kNames[reason] : "UNKNOWN";
}

// The log pointer is kept, not owned. It may be null, but otherwise must stay valid while bytes
// are processed.
HBusStreamHandler::HBusStreamHandler(HBusPacketLog* log) : log_(log) {
  crc_.init();
  zlog(LOG_DEBUG, "HBusStreamHandler(), gdpCallbacks.size = %zu\n", gdpListeners_.size());
}

HBusStreamHandler::~HBusStreamHandler() {
  zlog(LOG_DEBUG, "~HBusStreamHandler()\n");
  qzListeners_.clear();
  gdpListeners_.clear();
}

int HBusStreamHandler::addQZPacketListener(QZMessageCallback& listener) {
  if (!qzListeners_.addOnce(&listener)) {
    zlog(LOG_WARNING, "QZMessagecallback already exists.\n");
    return -1;
  }
  return 0;
}

int HBusStreamHandler::removeQZPacketListener(QZMessageCallback& listener) {
  if (!qzListeners_.removeItem(&listener)) return -1;
  zlog(LOG_DEBUG, "QZMessagecallback removed\n");
  return 0;
}

int HBusStreamHandler::addGDPPacketListener(GDPMessageCallback* listener) {
  if (listener == nullptr) return -1;
  if (!gdpListeners_.addOnce(listener)) {
    zlog(LOG_WARNING, "GDPMessageCallback already exists\n");
    return -1;
  }
  return 0;
}

int HBusStreamHandler::removeGDPPacketListener(GDPMessageCallback* listener) {
  if (!gdpListeners_.removeItem(listener)) return -1;
  zlog(LOG_DEBUG, "GDPMessageCallback removed\n");
  return 0;
}

void HBusStreamHandler::reportJunk(int reason) {
  // A finished frame (PROC_OK) and a stray byte between frames (BAD_1ST) are reset without an
  // error line.
  if (reason > BAD_1ST) {
    zlog(LOG_DEBUG, "JUNK MSG: %s\n", reasonName(reason));
    if (count_ >= 1 && count_ < kBufferSize && log_ != nullptr) {
      std::string hex;
      hex.reserve(count_ * 3);
      for (size_t i = 0; i < count_; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", buffer_[i]);
        hex += byte;
      }
      log_->logError(hex);
    }
  }
  // Must follow the dump above, which needs count_. At 0, the next byte is stored at the start of
  // the buffer and treated as a first magic byte.
  count_ = 0;
  length_ = 0;
  crc_.init();
  mode_ = QZ;
}

void HBusStreamHandler::process_byte(const char* tag, const char* bytes, unsigned length) {
  QZPacketList qzPackets;
  std::vector<GDPPacket> gdpPackets;
  for (unsigned i = 0; i < length; ++i) step(static_cast<uint8_t>(bytes[i]), qzPackets, gdpPackets);

  if (!qzPackets.empty()) {
    qzListeners_.forEach([&qzPackets](QZMessageCallback* listener) { listener->handleQZPacket(qzPackets); });
  }
  // The packets live in a local vector, so a listener that wants one after its callback returns
  // has to copy it.
  for (const GDPPacket& packet : gdpPackets) {
    gdpListeners_.forEach([tag, &packet](GDPMessageCallback* listener) { listener->handleQZPacket(tag, packet); });
  }
}

void HBusStreamHandler::step(uint8_t byte, QZPacketList& qzPackets, std::vector<GDPPacket>& gdpPackets) {
  // The index stays in bounds because a frame ends or is dropped in time: a QZ frame takes at most
  // 7 + 255 + 2 = 264 bytes, a GDP frame 30 + 268 + 2 = 300.
  buffer_[count_++] = byte;
  if (count_ == 1) {
    if (byte == 'Q') {
      mode_ = QZ;
    } else if (byte == 'G') {
      mode_ = GDP;
    } else {
      reportJunk(BAD_1ST);
      return;
    }
    crc_.init();
    crc_.update(byte);
    return;
  }
  const char second = mode_ == QZ ? 'Z' : 'D';
  const char third = mode_ == QZ ? '2' : 'P';
  if ((count_ == 2 && byte != second) || (count_ == 3 && byte != third)) {
    reportJunk(count_ == 2 ? BAD_2ND : BAD_3RD);
    // The byte that broke the magic may itself start the next frame.
    if (byte == 'Q' || byte == 'G') step(byte, qzPackets, gdpPackets);
    return;
  }
  if (mode_ == QZ) {
    stepQZ(byte, qzPackets);
  } else {
    stepGDP(byte, gdpPackets);
  }
}

// False means only that there is nothing to deliver yet: either the first CRC byte matched and the
// second is due, or the frame has already been dropped by reportJunk. Callers just return in both
// cases.
bool HBusStreamHandler::checkCrc(uint8_t byte, size_t crcAt) {
  if (count_ == crcAt) {
    if (byte != crc_.crcHi()) reportJunk(BAD_CRCHI);
    return false;
  }
  if (byte != crc_.crcLo()) {
    reportJunk(BAD_CRCLO);
    return false;
  }
  return true;
}

void HBusStreamHandler::stepQZ(uint8_t byte, QZPacketList& qzPackets) {
  // With L = 3, bytes 1 to 10 enter the CRC and bytes 11 and 12 are compared with it. With L = 0
  // the CRC bytes are 8 and 9.
  if (count_ == kQZHeader) length_ = byte;
  if (count_ <= kQZHeader + length_) {
    crc_.update(byte);
    return;
  }
  if (!checkCrc(byte, kQZHeader + length_ + 1)) return;
  std::shared_ptr<const QZPacket> packet = QZProtocol::decodeQZPacket(buffer_, count_);
  // A frame with a good CRC but a code the decoder does not take gives null and is dropped without
  // a log line.
  if (packet != nullptr) {
    if (log_ != nullptr) log_->logReceived(*packet);
    qzPackets.push_back(std::move(packet));
  }
  reportJunk(PROC_OK);
}

void HBusStreamHandler::stepGDP(uint8_t byte, std::vector<GDPPacket>& gdpPackets) {
  if (count_ == kGDPHeader) {
    length_ = static_cast<size_t>(buffer_[28]) << 8 | byte;
    // Checked before any payload byte is stored, as this bound keeps buffer_ from overflowing:
    // 0x01 0x0C (268) passes, 0x01 0x0D (269) is rejected.
    if (length_ > GDPPacket::kMaxPayload) {
      reportJunk(TOO_BI);
      return;
    }
  }
  if (count_ <= kGDPHeader + length_) {
    crc_.update(byte);
    return;
  }
  if (!checkCrc(byte, kGDPHeader + length_ + 1)) return;
  gdpPackets.push_back(GDPPacket::fromFrame(buffer_, count_));
  if (log_ != nullptr) log_->logReceived(gdpPackets.back());
  reportJunk(PROC_OK);
}
