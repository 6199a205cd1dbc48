#pragma once
// The controller record wired as the tests, fuzz targets and benchmarks
// drive it: an event loop, the bus connection (optionally read by the
// dispatch, as the process reads it) and the hub connection on socket pairs
// whose far ends the caller reads, and every head's device found by its
// number on lane 1.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/tilecaster/BusLink.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster::testing {

class ControllerRig {
 public:
  ControllerRig() = default;
  ControllerRig(const ControllerRig&) = delete;
  ControllerRig& operator=(const ControllerRig&) = delete;
  ~ControllerRig() { close(); }

  // After mvc_reset(). False when a socket pair cannot be made.
  bool open(bool withHub = true, bool dispatchBus = true) {
    mvc().loop = eventloop_new();
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bus_) != 0) return false;
    auto* bus = new event_comm();
    bus->fd = bus_[0];
    if (dispatchBus) event_comm_attach_framed(bus, mvc().loop, mv_ctrl_bus_cb);
    mvc().ev_comm = bus;
    if (withHub) {
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hub_) != 0) return false;
      auto* hub = new event_comm();
      hub->fd = hub_[0];
      mvc().hub = hub;
    }
    mvc().clocks.head_device = [](int head, qsli_dev* d) {
      *d = head_device(head, 0);
      return true;
    };
    return true;
  }

  // Frees the connections and the loop and resets the record.
  void close() {
    if (mvc().ev_comm) event_comm_free(mvc().ev_comm);
    if (mvc().hub) event_comm_free(mvc().hub);
    mvc().ev_comm = mvc().hub = nullptr;
    if (mvc().loop) eventloop_free(mvc().loop);
    mvc().loop = nullptr;
    mvc_reset();
    for (int* fd : {&bus_[1], &hub_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // The far ends: what the controller sends to the router and to the hub.
  int busPeer() const { return bus_[1]; }
  int hubPeer() const { return hub_[1]; }

 private:
  int bus_[2] = {-1, -1};
  int hub_[2] = {-1, -1};
};

// Reads what the far end of a connection receives.
class SocketPeer {
 public:
  explicit SocketPeer(int fd = -1) : fd_(fd) {}
  // True once `text` has arrived (it and everything before it are dropped);
  // false when it did not come within ten seconds.
  bool waitFor(const std::string& text) { return read(text, nullptr); }
  // What arrived before `marker` (dropped with it), or "<nothing: ...>" /
  // "<closed: ...>" with what did arrive.
  std::string until(const std::string& marker) {
    std::string before;
    read(marker, &before);
    return before;
  }

 private:
  bool read(const std::string& marker, std::string* before) {
    for (;;) {
      const size_t at = seen_.find(marker);
      if (at != std::string::npos) {
        if (before) *before = seen_.substr(0, at);
        seen_.erase(0, at + marker.size());
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) {
        if (before) *before = "<nothing: " + seen_ + ">";
        return false;
      }
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (before) *before = "<closed: " + seen_ + ">";
        return false;
      }
      seen_.append(buffer, static_cast<size_t>(n));
    }
  }

  int fd_;
  std::string seen_;
};

#ifdef ZORVIX_SOURCE_DIR
// The layout fixtures (sim/layouts) copied into `dir`.
inline void copy_layout_fixtures(const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts"))
    std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string());
}
#endif

}  // namespace tilecaster::testing
