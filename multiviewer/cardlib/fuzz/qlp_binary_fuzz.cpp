// The control software is outside the system: any bytes, cut anywhere, go
// through the binary reader into the dispatcher over a small card model.
// Whatever they hold, only whole lines without CR, LF or NUL may leave for
// the hub, and what the card sends back is whole framed messages.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/QlpUpload.h"
#include "multiviewer/cardlib/testing/FuzzCard.h"

namespace {

void setUp() {
  log_open("fuzz", 0, 0, 0);
  zorvix::cardfuzz::isolateUploads();
  param_set_current_slot(1);
  param_register(1, "t");
  param_register_str(1, "s");
  for (int i = 0; i < 3; ++i) param_register(1, "arr%d", i);
  qlp_init("fuzz", 17, nullptr, nullptr);
  qlp_set_value_handlers(nullptr, nullptr);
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
  qlp_param_new(1, 0x7002, "Choice", QLP_INT32, 4, 1, 0, 0, 0, qlp_constraint_int_choice32({"off", "on"}));
  qlp_menu_group_add(1, "Config");
  qlp_ext_new(1, 0x20, 3, std::vector<unsigned char>(600, 1));
  qlp_slot_publish(1);
}

void drain(int fd, std::string& pending) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
  }
  qlp_msg m;
  int step;
  // The card speaks only as slot 1, replies and notifications alike.
  while ((step = qlp_take_tcp(pending, &m)) == 1)
    if (m.source != 0x11) std::abort();
  if (step < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  if (size == 0) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  if (qlp_adopt_client(pair[0]) != 0) std::abort();
  const size_t chunk = 1 + data[0] % 64;
  std::string pending;
  bool dropped = false;
  for (size_t at = 1; at < size && !dropped; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    if (::write(pair[1], data + at, n) != static_cast<ssize_t>(n)) break;
    dropped = qlp_read_tcp(pair[0], nullptr) != 0;
    drain(pair[1], pending);
  }
  qlp_client_close(pair[0], nullptr);
  ::close(pair[1]);
  qlp_upload_reset();
  return 0;
}
