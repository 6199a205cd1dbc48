// The card-control software is outside the system: any bytes, cut anywhere,
// go through the netstring reader into the JSON handler over a small card
// model. Whatever they hold, only whole lines without CR, LF or NUL may leave
// for the hub, and the client's own messages leave as whole netstrings.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/testing/FuzzCard.h"

namespace {

void setUp() {
  log_open("fuzz", 0, 0, 0);  // quiet: only emergencies would pass
  param_set_current_slot(1);
  param_register(1, "t");
  param_register_str(1, "s");
  for (int i = 0; i < 3; ++i) param_register(1, "arr%d", i);
  qlp_init("fuzz", 17, nullptr, qlp_json_handler);
  qlp_menu_new(1, 0, 0, -1, "Status");
  qlp_link_param_cb("t", nullptr, zorvix::cardfuzz::checkHubLine,
                    qlp_param_new(1, 0x6000, "T", QLP_INT16, 2, 1, 0, 0, 0, qlp_constraint_range(-5, 5)));
  qlp_link_param_cb("s", nullptr, zorvix::cardfuzz::checkHubLine,
                    qlp_param_new(1, 0x6001, "S", QLP_STRING, 16, 1, 0, 3, 0, nullptr));
  qlp_param* arr = qlp_param_new(1, 0x7000, "Arr", QLP_INT16_ARRAY, 2, 1, 0, 0, 3, nullptr);
  qlp_link_array_param("arr%zu", arr);
  scl_find_in(1, "arr%zu")->notify = zorvix::cardfuzz::checkHubLine;
  qlp_param* names = qlp_param_new(1, 0x7001, "Names", QLP_STRING_ARRAY, 8, 1, 0, 0, 2, nullptr);
  qlp_param_set_fixed(names, "n%zu");
  qlp_param_new(1, 0x7002, "Bool", QLP_BOOLEAN, 1, 1, 0, 0, 0, qlp_constraint_int_choice({"off", "on"}));
  qlp_slot_publish(1);
}

// Reads what the card sent the client and checks it is whole netstrings.
void drain(int fd, std::string& pending) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
  }
  for (;;) {
    const size_t colon = pending.find(':');
    if (colon == std::string::npos) return;
    const size_t length = std::strtoul(pending.c_str(), nullptr, 10);
    if (pending.size() < colon + length + 2) return;
    if (pending[colon + 1 + length] != ',') std::abort();
    pending.erase(0, colon + length + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  if (size == 0) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  qlp_set_max_message(4096);
  if (qlp_adopt_client(pair[0]) != 0) std::abort();
  // The first byte picks how the rest is cut into reads.
  const size_t chunk = 1 + data[0] % 64;
  std::string pending;
  bool dropped = false;
  for (size_t at = 1; at < size && !dropped; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    if (::write(pair[1], data + at, n) != static_cast<ssize_t>(n)) break;
    dropped = qlp_read_json(pair[0], nullptr) != 0;
    drain(pair[1], pending);
  }
  qlp_client_close(pair[0], nullptr);
  ::close(pair[1]);
  return 0;
}
