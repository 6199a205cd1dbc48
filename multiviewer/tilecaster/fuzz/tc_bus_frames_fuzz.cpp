// What arrives on the bus connection, from anyone on the bus: bytes cut
// into frames by the length-prefixed reader and handed to the reception,
// in a state the first byte picks. Whatever they hold, the link stays in
// one of its five states and every frame it sends in answer leaves whole.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/ReaderFeed.h"
#include "multiviewer/tilecaster/BusLink.h"
#include "multiviewer/tilecaster/Mvc.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Every byte the link sent is part of a whole "<length>:<text>;" frame.
void checkWhole(int fd) {
  std::string wire;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) wire.append(buffer, size_t(n));
  size_t at = 0;
  while (at < wire.size()) {
    const size_t colon = wire.find(':', at);
    check(colon != std::string::npos && colon > at);
    const size_t length = std::stoul(wire.substr(at, colon - at));
    check(colon + 1 + length < wire.size() && wire[colon + 1 + length] == ';');
    check(wire.compare(colon + 1, 1, "[") == 0);
    at = colon + 2 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    log_open("fuzz", 0, 0, 0);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  using namespace tilecaster;
  mvc_reset();
  mvc().bus.state = data[0] % 5;
  mvc().bus.system_ready = data[0] & 8;
  mvc().layouts = {{2, "C.lay"}, {5, "A.lay"}};
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  mvc().loop = eventloop_new();
  auto* comm = new event_comm();
  comm->fd = pair[0];
  event_comm_attach_framed(comm, mvc().loop, mv_ctrl_bus_cb);
  mvc().ev_comm = comm;
  zorvix::cardtest::feedReader(data + 1, size - 1, line_reader_new_framed, mv_ctrl_bus_cb);
  check(mvc().bus.state >= 0 && mvc().bus.state <= 4);
  checkWhole(pair[1]);
  event_comm_free(mvc().ev_comm);
  mvc().ev_comm = nullptr;
  eventloop_free(mvc().loop);
  mvc().loop = nullptr;
  ::close(pair[1]);
  return 0;
}
