#pragma once
// virovovov's single thread: the UDP socket on the discovery group, the
// requests it receives, and the one-second clock that runs while no request
// comes (eth0's state, the locate count-down). When eth0 comes back up after
// being down the socket is made again, the group joined again after the join
// pause, and the unit announces itself once more.
#include <chrono>
#include <string>

#include "virovovov/DiscoveryProtocol.h"
#include "virovovov/UnitParameters.h"

namespace virovovov {

struct LoopSettings {
  std::string group = "225.1.1.1";
  std::string listen;  // the interface's address to join and send on; empty: any
  int port = 5555;
  std::chrono::milliseconds joinPause{5000};
  std::chrono::milliseconds receiveTimeout{1000};
};

enum class Eth0State { kUp = 0, kDown = 1, kUnknown = 2, kUnreadable = -1 };

// /sys/class/net/eth0/operstate (under the path root): "up", "down", another
// word or a read error (unknown), or a file that cannot be opened.
Eth0State readOperState();

class DiscoveryLoop {
 public:
  // `stopFd` becomes readable when the daemon is to stop (a signalfd).
  DiscoveryLoop(UnitParameters& unit, LoopSettings settings, int stopFd);
  ~DiscoveryLoop();
  DiscoveryLoop(const DiscoveryLoop&) = delete;
  DiscoveryLoop& operator=(const DiscoveryLoop&) = delete;

  // Runs until a socket step fails (-1, or 1 for a refused socket option) or
  // the stop comes (0).
  int run();

  // One datagram to the group; a failed or short send is logged.
  void send(const std::string& datagram);
  // Sets the state character and announces it to the group.
  void announceState(bool running);
  // Announces "stopping" and reboots the controller (a set of the state to "0").
  void rebootUnit();

  DiscoveryProtocol& protocol() { return protocol_; }

 private:
  enum class Wait { kReady, kTimeout, kStop, kError };
  // Waits for the socket (or -1: only for the stop) for at most `timeout`.
  Wait wait(int fd, std::chrono::milliseconds timeout);
  // Makes, binds and joins the socket: 0, or the loop's failure result.
  int openSocket();
  void closeSocket();
  // The clock's second: true when the socket must be made again.
  bool tick();

  UnitParameters& unit_;
  LoopSettings settings_;
  DiscoveryProtocol protocol_;
  int stopFd_;
  int socket_ = -1;
  Eth0State lastEth0_ = Eth0State::kUnknown;
};

}  // namespace virovovov
