// simswitch: the simulated frame's Ethernet switch, from outside, while the
// link runs (its state is in the board store under the root).
//   simswitch ROOT unplug|plug eth0|eth1
//   simswitch ROOT fault never-ready|no-read-status|phy-busy|link-busy on|off
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "sim/board/SwitchModel.h"

namespace {

using zorvix::sim::SwitchModel;

const char kUsage[] =
    "usage: simswitch ROOT unplug|plug eth0|eth1\n"
    "       simswitch ROOT fault never-ready|no-read-status|phy-busy|link-busy on|off\n"
    "  --help   this text\n";

bool faultNamed(const std::string& name, SwitchModel::Fault* fault) {
  if (name == "never-ready") *fault = SwitchModel::Fault::kNeverReady;
  else if (name == "no-read-status") *fault = SwitchModel::Fault::kNoReadStatus;
  else if (name == "phy-busy") *fault = SwitchModel::Fault::kPhyStuckBusy;
  else if (name == "link-busy") *fault = SwitchModel::Fault::kLinkBusy;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 4 && argc != 5) {
    fputs(kUsage, stderr);
    return 1;
  }
  const std::string action = argv[2], what = argv[3];
  SwitchModel::Fault fault{};
  const bool cable = argc == 4 && (action == "unplug" || action == "plug") && (what == "eth0" || what == "eth1");
  const bool faulty = argc == 5 && action == "fault" && faultNamed(what, &fault) &&
                      (strcmp(argv[4], "on") == 0 || strcmp(argv[4], "off") == 0);
  if (!cable && !faulty) {
    fputs(kUsage, stderr);
    return 1;
  }
  const std::string path = std::string(argv[1]) + zorvix::sim::kBoardStorePath;
  zorvix::sim::BoardStore store;
  std::string error;
  if (access(path.c_str(), F_OK) != 0) {
    fprintf(stderr, "simswitch: no simulated frame under %s (run simframe first)\n", argv[1]);
    return 1;
  }
  if (!store.open(path, &error)) {
    fprintf(stderr, "simswitch: %s\n", error.c_str());
    return 1;
  }
  if (!SwitchModel::present(store)) {
    fprintf(stderr, "simswitch: no switch laid out under %s (run simframe first)\n", argv[1]);
    return 1;
  }
  if (cable) {
    SwitchModel::setCable(store, what == "eth0" ? 3 : 4, action == "plug");
    printf("%s %sged\n", what.c_str(), action.c_str());
  } else {
    SwitchModel::setFault(store, fault, strcmp(argv[4], "on") == 0);
    printf("fault %s %s\n", what.c_str(), argv[4]);
  }
  return 0;
}
