// frontpanel: queues a key for a simulated front panel running in another
// process (frontpaneld --simulated-panel, or a test) under the same root.
//
//   frontpanel ROOT press|release|repeat up|down|left|right|centre
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/frontpanel/FrontPanelModel.h"

int main(int argc, char** argv) {
  if (argc != 4 || zorvix::sim::keypadByte(argv[2], argv[3]) < 0) {
    std::fputs("usage: frontpanel ROOT press|release|repeat up|down|left|right|centre\n", stderr);
    return 1;
  }
  if (!zorvix::sim::queueKeyInFolder(argv[1], argv[2], argv[3])) {
    std::fprintf(stderr, "frontpanel: cannot queue the key under %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  return 0;
}
