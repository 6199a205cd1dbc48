// frontpanel: queues a key for a simulated front panel running in another
// process (frontpaneld --simulated-panel, or a test) under the same root.
//
//   frontpanel ROOT press|release|repeat up|down|left|right|centre
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/frontpanel/FrontPanelModel.h"

namespace {

const char kUsage[] = "usage: frontpanel ROOT press|release|repeat up|down|left|right|centre\n";

bool isHelp(const char* word) { return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Help counts only as the sole argument. It goes to stdout with status 0, while a wrong argument
  // count prints the usage on stderr with status 1.
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    std::fputs("Queues one key event for the simulated front panel of the frame under ROOT\n"
               "(frontpaneld --simulated-panel), which reads it as if the key were used.\n",
               stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string action = argv[2], key = argv[3];
  // keypadByte gives -1 for either part, so each word is tested beside a known good partner: here
  // the action with "up", below the key with "press". That way the message names the word that is
  // wrong.
  if (zorvix::sim::keypadByte(action, "up") < 0) {
    std::fprintf(stderr, "frontpanel: '%s' is no action: press, release or repeat\n", argv[2]);
    return 1;
  }
  if (zorvix::sim::keypadByte("press", key) < 0) {
    std::fprintf(stderr, "frontpanel: '%s' is no key: up, down, left, right or centre\n", argv[3]);
    return 1;
  }
  if (!zorvix::sim::queueKeyInFolder(argv[1], action, key)) {
    std::fprintf(stderr, "frontpanel: cannot queue the key under %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  // Status 0 means the event was written to the keys file, not that a panel has read it.
  return 0;
}
