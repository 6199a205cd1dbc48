/*
 * Runs a Probel link over a serial port, with the base connection supplying the protocol and
 * serial_ the port. Frames from the transmit thread come through transmit() to probel_send(),
 * which writes them with a time limit. Connecting starts that thread before the port opens, and
 * teardown closes the port last.
 */
#include "protobridge/probel/ProbelSerialConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "protoframework/ThirdPartyCommsLog.h"

using zorvix::zlog;

namespace {

constexpr const char* kSendWhere = "virtual void ProbelSerialConnection::probel_send(std::vector<unsigned char>)";
// A serial write of one frame that takes longer than this has a stuck line.
constexpr int kWriteTimeoutMs = 2000;

}  // namespace

ProbelSerialConnection::ProbelSerialConnection(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                                               const std::string& port)
    : ProbelConnection("Probel SW-P-08", busClient, manager) {
  setUniqueID(SerialPortLink::pointName("Probel Serial", port));
  setName(SerialPortLink::pointName("Probel Serial", port));
  setPacketLog(thirdPartyCommsLog());
}

ProbelSerialConnection::~ProbelSerialConnection() {
  // The transmit thread calls this class's transmit() and uses serial_, so it has to end before
  // this part of the object is destroyed.
  endTxThread();
  stopListening();
  serial_.close();
}

bool ProbelSerialConnection::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool ProbelSerialConnection::doConnect()");
  startTxThread();
  // On failure the transmit thread stays started; probel_send() drops its frames while there is no
  // descriptor.
  if (!serial_.open()) return false;
  setConnected(true);
  return true;
}

void ProbelSerialConnection::disconnect() {
  ProbelConnection::disconnect();
  serial_.close();
}

void ProbelSerialConnection::notifyChanged() {
  ProbelConnection::notifyChanged();
  // An empty std::function throws when called, so a point without a registrar skips this.
  if (registrar_) registrar_(*this, true);
}

void ProbelSerialConnection::probel_send(std::vector<uint8_t> bytes) {
  std::string text;
  char part[8];
  for (uint8_t byte : bytes) {
    snprintf(part, sizeof part, "0x%02x ", byte);
    text += part;
  }
  // Traced before the descriptor check, so frames dropped on a closed port appear here too, while
  // logTx() records only successful writes.
  zlog(LOG_INFO, "SW-P-08 len=%d, Tx: %s\n", static_cast<int>(bytes.size()), text.c_str());
  if (serial_.fd() < 0) return;
  if (!serial_.write(bytes.data(), bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "%s: write() failed, %s\n", kSendWhere, strerror(errno));
    return;
  }
  logTx(hexDump(bytes.data(), bytes.size()));
}
