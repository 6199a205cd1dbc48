/*
 * Runs a GVG link over a serial port and keeps senders apart from the writing. sendPacket and the
 * ACK and NAK answers only queue packets; the transmit thread calls back transmitText to write
 * them and packetDone once a packet is acknowledged or given up. txMutex_ guards the pointer to
 * that thread, queryMutex_ the flag that admits one QJ at a time.
 */
#include "protobridge/gvg/GVGNativeSerial.h"

#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"
#include "protobridge/gvg/GVGNativeRouter.h"

using zorvix::zlog;

namespace {

// A write of one packet that takes longer than this has a stuck line.
constexpr int kWriteTimeoutMs = 2000;

}  // namespace

GVGNativeSerial::GVGNativeSerial(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                                 const std::string& port)
    : GVGNativeConnection(kType, busClient, manager) {
  setUniqueID(SerialPortLink::pointName("GVGNative Serial", port));
  setName(SerialPortLink::pointName("GVGNative Serial", port));
  setPacketLog(thirdPartyCommsLog());
}

// The transmit thread is taken out under txMutex_ but joined without it: its last packetDone may
// need a router's lock whose holder is waiting in queue for txMutex_. The port is closed last,
// after the threads that use it have ended.
GVGNativeSerial::~GVGNativeSerial() {
  stopPolling();
  std::unique_ptr<GVGNativeSerialTxThread> tx;
  {
    std::lock_guard<std::mutex> lock(txMutex_);
    tx = std::move(tx_);
  }
  if (tx) {
    tx->end();
    tx->join();
  }
  stopListening();
  serial_.close();
}

bool GVGNativeSerial::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool GVGNativeSerial::doConnect()");
  if (!serial_.open()) return false;
  setConnected(true);
  std::lock_guard<std::mutex> lock(txMutex_);
  // The transmit thread survives disconnect and is reused, so ackWait_ and queueLimit_ count only
  // when it is first made.
  if (!tx_) {
    tx_ = std::make_unique<GVGNativeSerialTxThread>(*this, ackWait_, queueLimit_);
    tx_->start();
  }
  return true;
}

void GVGNativeSerial::disconnect() {
  setConnected(false);
  serial_.close();
}

void GVGNativeSerial::notifyChanged() {
  GVGNativeConnection::notifyChanged();
  if (registrar_) registrar_(*this, true);
}

bool GVGNativeSerial::queryInFlight() const {
  std::lock_guard<std::mutex> lock(queryMutex_);
  return queryInFlight_;
}

bool GVGNativeSerial::queue(const GVGNativePacket& packet) {
  std::lock_guard<std::mutex> lock(txMutex_);
  return tx_ && tx_->put(packet);
}

bool GVGNativeSerial::sendPacket(const GVGNativePacket& packet) {
  const bool query = packet.type == gvg::QJ && packet.kind == GVGNativePacket::kCommand;
  if (query) {
    std::lock_guard<std::mutex> lock(queryMutex_);
    if (queryInFlight_) return false;
    // Set before queueing, because the transmit thread may finish the packet before queue returns;
    // set afterwards, the flag could undo packetDone's clearing and block later queries.
    queryInFlight_ = true;
  }
  if (queue(packet)) return true;
  if (query) {
    std::lock_guard<std::mutex> lock(queryMutex_);
    queryInFlight_ = false;
  }
  return false;
}

void GVGNativeSerial::packetDone(const GVGNativePacket& packet, bool acknowledged) {
  if (packet.type == gvg::QJ && packet.kind == GVGNativePacket::kCommand) {
    std::lock_guard<std::mutex> lock(queryMutex_);
    queryInFlight_ = false;
  }
  if (!acknowledged && packet.type == gvg::TJ) forEachRouter([&](GVGNativeRouter& router) { router.givenUp(packet); });
}

bool GVGNativeSerial::transmitText(const std::string& wire) {
  if (!isConnected()) return false;
  if (!serial_.write(wire.data(), wire.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "GVGNativeSerial: write:%s\n", strerror(errno));
    return false;
  }
  if (getPacketLog() != nullptr) logTx(gvg::frameToLogText(wire));
  return true;
}

void GVGNativeSerial::sendAck() { queue(GVGNativePacket(gvg::kUnknown, GVGNativePacket::kAck, "")); }

void GVGNativeSerial::sendNak() { queue(GVGNativePacket(gvg::kUnknown, GVGNativePacket::kNak, "")); }

void GVGNativeSerial::ackReceived() {
  std::optional<GVGNativePacket> packet;
  {
    std::lock_guard<std::mutex> lock(txMutex_);
    if (tx_) packet = tx_->ackReceived();
  }
  // Runs after txMutex_ is released: describeSwitch holds the router's lock while queue waits for
  // txMutex_, so taking the two in the opposite order here could deadlock.
  forEachRouter([&](GVGNativeRouter& router) {
    if (packet) router.acknowledged(&*packet);
  });
}
