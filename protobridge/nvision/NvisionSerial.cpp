/*
 * Runs an NP0010 link over a serial port: opens and closes the port, keeps the connected flag in
 * step with it, and writes outgoing frames. A frame is logged once as an attempt and again in the
 * packet log after it was written in full.
 */
#include "protobridge/nvision/NvisionSerial.h"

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

constexpr const char* kSendWhere = "virtual bool NvisionSerial::nvision_send(const string&)";
// A serial write of one frame that takes longer than this has a stuck line.
constexpr int kWriteTimeoutMs = 2000;

}  // namespace

NvisionSerial::NvisionSerial(ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                             const std::string& port)
    : NvisionSerialConnection(busClient, manager) {
  setUniqueID(SerialPortLink::pointName("Nvision Serial", port));
  setName(SerialPortLink::pointName("Nvision Serial", port));
  setPacketLog(thirdPartyCommsLog());
}

NvisionSerial::~NvisionSerial() {
  // Closing the port first would leave the thread with a descriptor number that the system may
  // hand out again.
  stopListening();
  serial_.close();
}

bool NvisionSerial::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool NvisionSerial::doConnect()");
  if (!serial_.open()) return false;
  // Set only once the port is open; a failed open leaves the flag untouched.
  setConnected(true);
  return true;
}

void NvisionSerial::disconnect() {
  // Cleared before the port closes, so a router that checks isConnected stops sending takes first.
  setConnected(false);
  serial_.close();
}

void NvisionSerial::notifyChanged() {
  NvisionSerialConnection::notifyChanged();
  // The registrar is optional, and calling an empty std::function would throw.
  if (registrar_) registrar_(*this, true);
}

bool NvisionSerial::nvision_send(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string text;
  char part[8];
  for (uint8_t byte : bytes) {
    snprintf(part, sizeof part, "0x%02x ", byte);
    text += part;
  }
  zlog(LOG_INFO, "Nvision serial len=%d, Tx: %s\n", static_cast<int>(bytes.size()), text.c_str());
  // The port may be closed by now; the attempt is already logged, but nothing reaches the packet
  // log.
  if (serial_.fd() < 0) return false;
  if (!serial_.write(data, bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "%s: write() failed, %s\n", kSendWhere, strerror(errno));
    return false;
  }
  logTx(hexDump(data, bytes.size()));
  return true;
}
