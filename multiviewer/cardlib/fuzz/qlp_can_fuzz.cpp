// CAN frames come from other cards and the controller: any sequence of
// records goes into the reassembly and the dispatcher. Whatever they hold,
// the reader serves on, and what the card sends goes out as well-formed
// frames: at most 8 data bytes, extended, first and last marks in order.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/QlpUpload.h"
#include "multiviewer/cardlib/testing/FuzzCard.h"

namespace {

int gBus[2] = {-1, -1};

void setUp() {
  log_open("fuzz", 0, 0, 0);
  zorvix::cardfuzz::isolateUploads();
  param_set_current_slot(1);
  param_register(1, "t");
  qlp_init("fuzz", 17, nullptr, nullptr);
  qlp_set_value_handlers(nullptr, nullptr);
  qlp_menu_new(1, 0, 0, -1, "Status");
  qlp_link_param_cb("t", nullptr, zorvix::cardfuzz::checkHubLine,
                    qlp_param_new(1, 0x6000, "T", QLP_INT16, 2, 1, 0, 0, 0, qlp_constraint_range(-5, 5)));
  qlp_param_new(1, 0x6001, "Long name to make replies span several frames", QLP_STRING, 64, 0, 0, 0, 0, nullptr);
  qlp_slot_publish(1);
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gBus) != 0) std::abort();
  qlp_set_can_fd(gBus[0]);
}

// Checks the frames the card wrote.
void drain() {
  static bool inside = false;
  qlp_can_record r;
  while (::recv(gBus[1], &r, sizeof r, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof r)) {
    if (r.length > 8 || r.flags != kQlpCanExtended) std::abort();
    const bool first = r.id & kQlpCanFirst, last = r.id & kQlpCanLast;
    if (first == inside) std::abort();  // a first frame only outside a message, others only inside
    inside = !last;
    if (first && last) inside = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  // Each record: 4 bytes of identifier, 1 of length, 8 of data.
  for (size_t at = 0; at + 13 <= size; at += 13) {
    qlp_can_record r;
    r.flags = kQlpCanExtended;
    std::memcpy(&r.id, data + at, 4);
    r.length = data[at + 4];
    std::memcpy(r.data, data + at + 5, 8);
    qlp_can_receive(&r);
    drain();
  }
  qlp_upload_reset();
  return 0;
}
