#pragma once
// The fan-unit server: external fan units connect over TCP and are told the
// speed (0-100 %) their fans run at. Every unit gets the current speed when
// it joins, when the speed changes and after a quiet period (30 s: no unit
// joined or answered, no change). A message is the line "fan_speed:N\r\n"
// padded with zero bytes to 16 bytes. Units answer with text; each received
// chunk is judged by the words "Zorvicool", "ACK" and "NAK" and never costs
// the unit its connection.
//
// The listening socket is opened when the server is made, so that a port
// already taken stops the daemon before any thread runs (FanUnitStartError,
// with the exit status 1 resolution, 2 bind, 3 listen). Two threads serve it:
// the connection thread accepts units (at most `maxUnits`; one more is closed
// at once), the data thread owns the units and does all the sending. Both
// wake through eventfds. Sends never block the data thread: a unit that does
// not read has its messages wait in its own outbox, and is dropped once they
// pass the bound, so the other units keep getting theirs.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/SocketOutbox.h"

namespace zorvix::fanunit {

struct FanUnitSettings {
  std::string listenAddress;  // empty: every address
  int port = 8877;            // 0: the system picks one (tests)
  size_t maxUnits = 32;
  std::chrono::milliseconds period{30000};
  // Message bytes a unit may leave unread before it is dropped.
  size_t unsentLimit = 64 * 1024;
};

class FanUnitStartError : public std::runtime_error {
 public:
  FanUnitStartError(const std::string& what, int status) : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The 16 bytes sent for `speed`.
std::string fanSpeedMessage(unsigned speed);

// How a unit's answer (one received chunk, any bytes) is taken.
enum class FanUnitReply { kAccepted, kRefused, kUnexpected };
FanUnitReply judgeFanUnitReply(std::string_view chunk);

class ZorvicoolCtrlServer {
 public:
  // Opens, binds and listens; throws FanUnitStartError.
  explicit ZorvicoolCtrlServer(FanUnitSettings settings);
  virtual ~ZorvicoolCtrlServer();
  ZorvicoolCtrlServer(const ZorvicoolCtrlServer&) = delete;
  ZorvicoolCtrlServer& operator=(const ZorvicoolCtrlServer&) = delete;

  // Starts the threads not running yet; true when both run.
  bool Start();
  // Ends and joins both threads; once only (the descriptors are closed).
  void Stop();
  // 0 to 100; another value is refused (logged), an equal one ignored.
  void SetNewFansSpeed(unsigned speed);
  unsigned GetFansSpeed() const;
  // The port listened on (the chosen one for port 0).
  int port() const { return port_; }

 private:
  void QueueFansSpeedUpdate();
  // The speed sent.
  unsigned sendFansSpeed();
  void connectionThreadEntry();
  void dataTransferThreadEntry();
  // Takes the pending units into the data set; the number taken.
  size_t takePendingUnits();
  // Reads one chunk from unit `index` of the data set, or writes what waits
  // for it; false when it is to be removed.
  bool receiveFrom(const pollfd& unit);
  // The poll entry of a unit: POLLOUT too while bytes wait for it.
  pollfd unitEntry(int fd) const;

  struct Unit {
    std::string address;
    SocketOutbox outbox;
    bool dropped = false;  // its outbox passed the bound: removed at the next poll
  };

  const FanUnitSettings settings_;
  int port_ = 0;
  int listener_ = -1;
  int connectionKill_ = -1;
  int dataKill_ = -1;
  int newFanSpeed_ = -1;
  int newClient_ = -1;

  std::mutex pendingLock_;
  std::vector<std::pair<int, std::string>> pending_;
  std::atomic<size_t> units_{0};  // pending and served
  std::map<int, Unit> addresses_;  // data thread only

  mutable std::mutex speedLock_;
  unsigned speed_ = 100;

  std::thread connectionThread_;
  std::thread dataThread_;
  bool stopped_ = false;
};

}  // namespace zorvix::fanunit
