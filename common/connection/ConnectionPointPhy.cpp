/*
 * Turns the "phy" JSON of a connection point into an object of the matching class and back, and
 * opens and configures serial ports. createFromJSON picks the class by "type" and then lets that
 * object parse the same JSON, so a phy it returns has passed its own checks. An open descriptor is
 * held by the caller, not by the phy: openPhy returns it and closePhy takes it back. SerialPhy
 * also keeps the terminal settings it found at opening, which ties each closePhy to the openPhy
 * before it.
 */
#include "common/connection/ConnectionPointPhy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Paths.h"

using zorvix::zlog;

// glibc's headers leave out the auxiliary modem lines; the value is the
// kernel's (asm-generic/termios.h).
#ifndef TIOCM_OUT1
#define TIOCM_OUT1 0x2000
#endif

// ---- ConnectionPointPhy ------------------------------------------------------

int ConnectionPointPhy::loadFromJSON(const cJSON* json) {
  if (json == nullptr) return -1;
  if (!getStringItem(json, "type", type_)) {
    zlog(LOG_WARNING, "IPPhy::loadFromJSON - type not specified.\n");
    return -1;
  }
  return 0;
}

cJSON* ConnectionPointPhy::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  return json;
}

bool ConnectionPointPhy::equals(const ConnectionPointPhy& other) const { return type_ == other.type_; }

// The base has nothing to open and gives the same -1 that SerialPhy::openPhy uses for failure.
int ConnectionPointPhy::openPhy() { return -1; }

// Only prints the phy and does not touch the descriptor, so a class whose openPhy returns one
// needs its own closePhy, as SerialPhy has.
void ConnectionPointPhy::closePhy(int fd) {
  std::string text = jsonToString(makeCJSONPtr(toJSON()));
  printf("closePhy: %s\n", text.c_str());
}

std::unique_ptr<ConnectionPointPhy> ConnectionPointPhy::createFromJSON(const cJSON* json) {
  std::string type;
  if (!getStringItem(json, "type", type)) {
    zlog(LOG_WARNING, "ConnectionPointPhy::loadFromJSON - type not specified.\n");
    return nullptr;
  }
  std::unique_ptr<ConnectionPointPhy> phy;
  // The match is exact, including case: "tcp" gives a TCPPhy, while "TCP" ends in the unsupported
  // branch and null.
  if (type == "tcp") {
    phy = std::make_unique<TCPPhy>();
  } else if (type == "serial") {
    phy = std::make_unique<SerialPhy>();
  } else if (type == "hbus") {
    phy = std::make_unique<HBusPhy>();
  } else if (type == "udp") {
    phy = std::make_unique<UDPPhy>();
  } else {
    zlog(LOG_WARNING, "ConnectionPointPhy::loadFromJSON - unsupported type:%s\n", type.c_str());
    return nullptr;
  }
  // A phy that fails to parse may be half filled; it is destroyed here and never handed out.
  if (phy->loadFromJSON(json) != 0) {
    zlog(LOG_WARNING, "ConnectionPointPhy::loadFromJSON - data parsing error:\n");
    return nullptr;
  }
  return phy;
}

// ---- IPPhy ---------------------------------------------------------------------

int IPPhy::loadFromJSON(const cJSON* json) {
  if (json == nullptr) return -1;
  if (!getStringItem(json, "type", type_)) {
    zlog(LOG_WARNING, "IPPhy::loadFromJSON - type not specified.\n");
    return -1;
  }
  if (cJSON_HasObjectItem(json, "ipAddress")) {
    std::string address;
    struct in_addr parsed {};
    if (!getStringItem(json, "ipAddress", address) || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
      zlog(LOG_WARNING, "IPPhy::loadFromJSON - invalid IP Address.\n");
      return -1;
    }
    ipAddress_ = address;
  }
  // The range is tested only when getIntItem reports a value: 1 and 65535 pass, 0 and 65536 are
  // refused.
  if (getIntItem(json, "port", port_) && (port_ < 1 || port_ > 65535)) {
    zlog(LOG_WARNING, "IPPhy::loadFromJSON - invalid port.\n");
    return -1;
  }
  cJSON* server = cJSON_GetObjectItemCaseSensitive(json, "server");
  // Unlike a bad address or port, a "server" value that is not a boolean only logs a warning;
  // server_ keeps its value and the load succeeds.
  if (server != nullptr) {
    if (cJSON_IsBool(server)) {
      server_ = cJSON_IsTrue(server) ? 1 : 0;
    } else {
      zlog(LOG_WARNING, "TCPPhy::loadFromJSON - invalid server type.\n");
    }
  }
  return 0;
}

cJSON* IPPhy::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  cJSON_AddStringToObject(json, "ipAddress", ipAddress_.c_str());
  cJSON_AddNumberToObject(json, "port", port_);
  cJSON_AddBoolToObject(json, "server", server_ == 1);
  return json;
}

bool IPPhy::equals(const ConnectionPointPhy& other) const {
  if (type_ != other.getType()) return false;
  const auto* ip = dynamic_cast<const IPPhy*>(&other);
  // The cast guards against another kind of phy that carries the same type text. The server flag
  // is not part of the comparison.
  return ip != nullptr && port_ == ip->port_ && ipAddress_ == ip->ipAddress_;
}

bool IPPhy::toSockAddr(struct sockaddr_in& out) const {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<uint16_t>(port_));
  // No address means every local interface. The port goes out in network byte order, so 8080
  // (0x1F90) is stored as the bytes 1F 90 on any host.
  if (ipAddress_.empty()) {
    out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, ipAddress_.c_str(), &out.sin_addr) == 1;
}

// ---- SerialPhy -------------------------------------------------------------------

namespace {

// baudIndex_ indexes both tables, so they must keep the same order and length, and BAUD_OTHER must
// not exceed that length because it bounds the loop and the lookups.
const int kBaudRates[] = {9600, 19200, 38400, 57600, 115200};
const speed_t kBaudConstants[] = {B9600, B19200, B38400, B57600, B115200};

}  // namespace

int SerialPhy::loadFromJSON(const cJSON* json) {
  if (!getStringItem(json, "type", type_)) {
    zlog(LOG_WARNING, "SerialPhy::loadFromJSON - type not specified.\n");
    return -1;
  }
  getStringItem(json, "port", port_);
  std::string text;
  if (getStringItem(json, "portType", text)) {
    // Text other than the two named standards selects RS-232.
    portType_ = text == "RS-422" ? RS422 : text == "RS-485" ? RS485 : RS232;
  }
  if (cJSON* stopBits = cJSON_GetObjectItemCaseSensitive(json, "stopBits")) {
    stopBits_ = cJSON_IsNumber(stopBits) ? stopBits->valueint : 0;
  }
  if (cJSON* baud = cJSON_GetObjectItemCaseSensitive(json, "baudRate")) {
    int rate = cJSON_IsNumber(baud) ? baud->valueint : 0;
    // Starts from "no match" and is overwritten when the rate is in the table: 57600 gives index
    // 3, while 14400 leaves BAUD_OTHER, which openPhy runs at 115200. Without a "baudRate" item
    // the index stays as it was.
    baudIndex_ = BAUD_OTHER;
    for (int i = 0; i < BAUD_OTHER; ++i) {
      if (kBaudRates[i] == rate) baudIndex_ = i;
    }
  }
  if (getStringItem(json, "parity", text)) {
    parity_ = text == "none" ? PARITY_NONE : text == "odd" ? PARITY_ODD : PARITY_EVEN;
  }
  return 0;
}

cJSON* SerialPhy::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  cJSON_AddStringToObject(json, "port", port_.c_str());
  cJSON_AddStringToObject(json, "portType",
                          portType_ == RS422 ? "RS-422" : portType_ == RS485 ? "RS-485" : "RS-232");
  cJSON_AddNumberToObject(json, "stopBits", stopBits_);
  // BAUD_OTHER is written as 0, which is in no table row and so loads back as BAUD_OTHER.
  int rate = baudIndex_ >= 0 && baudIndex_ < BAUD_OTHER ? kBaudRates[baudIndex_] : 0;
  cJSON_AddNumberToObject(json, "baudRate", rate);
  cJSON_AddStringToObject(json, "parity",
                          parity_ == PARITY_ODD ? "odd" : parity_ == PARITY_EVEN ? "even" : "none");
  return json;
}

bool SerialPhy::equals(const ConnectionPointPhy& other) const {
  if (type_ != other.getType()) return false;
  const auto* serial = dynamic_cast<const SerialPhy*>(&other);
  return serial != nullptr && port_ == serial->port_ && baudIndex_ == serial->baudIndex_ &&
         parity_ == serial->parity_ && portType_ == serial->portType_ && stopBits_ == serial->stopBits_;
}

int SerialPhy::openPhy() {
  const std::string path = zorvix::rootedPath(port_);
  // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NOFOLLOW makes the
  // open fail when the last path component is a symbolic link, so the port must name the device
  // node itself.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    zlog(LOG_CRIT, "CANNOT open %s, %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  if (!isatty(fd)) {
    zlog(LOG_CRIT, "CANNOT open %s, not a terminal device\n", path.c_str());
    close(fd);
    return -1;
  }
  zlog(LOG_DEBUG, "%s: open(%s) return fd=%d ...\n", "virtual int SerialPhy::openPhy()", path.c_str(), fd);

  // The settings are read twice: one copy stays untouched for closePhy, the other is edited below.
  if (tcgetattr(fd, &savedSettings_) != 0 || tcgetattr(fd, &workingSettings_) != 0) {
    zlog(LOG_CRIT, "tcgetattr() failed, !!! ...... %s\n", strerror(errno));
    close(fd);
    return -1;
  }
  haveSavedSettings_ = true;
  cfmakeraw(&workingSettings_);

  speed_t speed = baudIndex_ >= 0 && baudIndex_ < BAUD_OTHER ? kBaudConstants[baudIndex_] : B115200;
  // This replaces all control flags, so the parity bits must be added after it or they would be
  // lost. CLOCAL ignores the modem status lines and CREAD turns the receiver on.
  workingSettings_.c_cflag = speed | CLOCAL | CREAD | CS8;
  if (parity_ == PARITY_ODD) workingSettings_.c_cflag |= PARENB | PARODD;
  if (parity_ == PARITY_EVEN) workingSettings_.c_cflag |= PARENB;
  // The speed also lives outside c_cflag on some libcs; set it explicitly.
  cfsetispeed(&workingSettings_, speed);
  cfsetospeed(&workingSettings_, speed);
  // A read waits, without a time limit, until at least one byte has arrived.
  workingSettings_.c_cc[VMIN] = 1;
  workingSettings_.c_cc[VTIME] = 0;

  if (tcsetattr(fd, TCSANOW, &workingSettings_) != 0) {
    zlog(LOG_CRIT, "tcsetattr() failed, !!! ...... %s\n", strerror(errno));
    close(fd);
    return -1;
  }

  // The line driver follows OUT1: set for RS-232, clear for RS-422/485. A
  // port without modem lines (a pseudo-terminal) refuses the request; the
  // line standard is then fixed by the hardware and that is not an error.
  int out1 = TIOCM_OUT1;
  // TIOCMBIS and TIOCMBIC set or clear only the bits given, so DTR and RTS keep their state.
  if (portType_ == RS232) {
    ioctl(fd, TIOCMBIS, &out1);
  } else if (portType_ == RS422 || portType_ == RS485) {
    ioctl(fd, TIOCMBIC, &out1);
  } else {
    zlog(LOG_ERR, "invalid serial mode %d", portType_);
  }

  // Drops input that was received but not yet read, so bytes taken in under the earlier settings
  // do not reach the first reader.
  if (tcflush(fd, TCIFLUSH) != 0) {
    zlog(LOG_CRIT, "tcflush() failed, !!! ...... %s\n", strerror(errno));
    close(fd);
    return -1;
  }
  zlog(LOG_INFO, "Serial Phy(%s) opened successfully. fd=%d ******\n", path.c_str(), fd);
  return fd;
}

void SerialPhy::closePhy(int fd) {
  if (fd < 1) return;
  // The settings must go back while the descriptor is still open. A failure is only logged, and
  // the descriptor is closed all the same. There is one saved copy per object, so a second openPhy
  // before this call replaces the first one's.
  if (haveSavedSettings_ && tcsetattr(fd, TCSANOW, &savedSettings_) != 0) {
    zlog(LOG_CRIT, "tcsetattr() failed, !!! ...... %s\n", strerror(errno));
  }
  printf("virtual void SerialPhy::closePhy(int)\n");
  close(fd);
}

// ---- HBusPhy -------------------------------------------------------------------

int HBusPhy::loadFromJSON(const cJSON* json) { return -1; }

cJSON* HBusPhy::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type_.c_str());
  // The port is text here, as in SerialPhy, whereas IPPhy writes a number under the same key.
  cJSON_AddStringToObject(json, "port", port_.c_str());
  return json;
}
