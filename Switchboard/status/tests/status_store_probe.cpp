// The second process of the SRAM sharing tests. Maps the SRAM (/dev/uio1
// under the path root) and
//   write  writes the sample, prints "written"
//   read   prints the sample as it reads it
//   burst  prints "burst", then writes the burst block round after round
//          until it is killed
#include <cstdio>
#include <string>

#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramSample.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "platform/Log.h"

using namespace statustest;

namespace {

[[noreturn]] void burst(RouteStatus& routes, DestFollowStatus& follows) {
  std::printf("burst\n");
  std::fflush(stdout);
  for (uint32_t round = 1;; ++round) {
    for (int d = 0; d < kBurstDestinations; ++d) {
      for (int l = 0; l < 80; ++l) routes.setRoute(d, l, burstSource(round), burstItem(round));
    }
    for (int d = 0; d < kBurstDestinations; ++d) follows.setFollow(d, burstLeader(round));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: status_store_probe write|read|burst\n");
    return 2;
  }
  zorvix::setLogSink([](int, const std::string& line) { std::fprintf(stderr, "log: %s\n", line.c_str()); });
  const std::string mode = argv[1];
  zorvix::UioWindow sram;
  if (!sram.open(kSramDevice)) {
    std::fprintf(stderr, "%s\n", sram.error().c_str());
    return 1;
  }
  FixedSizeSRAMRouteStatus routes(routeStatusWords(sram), kPartitionBytes);
  DestFollowStatus follows(destFollowWords(sram), kPartitionBytes);
  if (mode == "write") {
    writeSample(routes, follows);
    std::printf("written\n");
  } else if (mode == "read") {
    std::printf("%s\n", describeSample(routes, follows).c_str());
  } else if (mode == "burst") {
    burst(routes, follows);
  } else {
    return 2;
  }
  std::fflush(stdout);
  return 0;
}
