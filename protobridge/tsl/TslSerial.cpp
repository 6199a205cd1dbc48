/*
 * Runs one TSL link over a serial port: doConnect opens the port, sendBytes writes each packet and
 * disconnect closes the port.
 */
#include "protobridge/tsl/TslSerial.h"

#include <cerrno>
#include <cstring>

#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"

using zorvix::zlog;

TslSerial::TslSerial(int version, ITolkInternalClient* busClient, AbstractConnectionPointManager* manager,
                     const std::string& port)
    : TslConnection(version, busClient, manager) {
  setUniqueID(SerialPortLink::pointName("Tsl Serial", port));
  setName(SerialPortLink::pointName("Tsl Serial", port));
}

TslSerial::~TslSerial() {
  endTxStream();
  serial_.close();
}

bool TslSerial::doConnect() {
  zlog(LOG_DEBUG, "%s entering......\n", "virtual bool TslSerial::doConnect()");
  if (!serial_.open()) return false;
  // Set before the stream starts, since sendBytes refuses packets until the link is connected.
  setConnected(true);
  startTxStream();
  return true;
}

void TslSerial::disconnect() {
  TslConnection::disconnect();
  serial_.close();
}

// A failed write is only logged and reported to the caller; nothing here disconnects the link.
bool TslSerial::sendBytes(const std::vector<uint8_t>& bytes) {
  if (!isConnected() || serial_.fd() < 0) return false;
  if (!serial_.write(bytes.data(), bytes.size(), kWriteTimeoutMs)) {
    zlog(LOG_ERR, "TslSerial: send:%s\n", strerror(errno));
    return false;
  }
  return true;
}
