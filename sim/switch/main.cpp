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

// An unknown name returns false and leaves *fault as it was.
bool faultNamed(const std::string& name, SwitchModel::Fault* fault) {
  if (name == "never-ready") *fault = SwitchModel::Fault::kNeverReady;
  else if (name == "no-read-status") *fault = SwitchModel::Fault::kNoReadStatus;
  else if (name == "phy-busy") *fault = SwitchModel::Fault::kPhyStuckBusy;
  else if (name == "link-busy") *fault = SwitchModel::Fault::kLinkBusy;
  else return false;
  return true;
}

// What is wrong with the words after ROOT, naming the word at fault; empty
// when they make a command (its fault filled in for a fault command).
std::string wrongWord(int argc, char** argv, SwitchModel::Fault* fault) {
  // Both words are read before any check, so the caller must have made sure that argc is at least
  // 4.
  const std::string action = argv[2], what = argv[3];
  if (action == "unplug" || action == "plug") {
    // main lets four or five arguments through for either form, so the exact count is settled
    // here: "unplug eth0 on" has five and is refused.
    if (argc != 4) return "unplug and plug take one uplink, eth0 or eth1";
    if (what != "eth0" && what != "eth1") return "'" + what + "' is no uplink: eth0 or eth1";
    return {};
  }
  if (action != "fault") return "'" + action + "' is no action: unplug, plug or fault";
  if (argc != 5) return "fault takes a fault and on or off";
  if (!faultNamed(what, fault)) return "'" + what + "' is no fault: never-ready, no-read-status, phy-busy or link-busy";
  if (strcmp(argv[4], "on") != 0 && strcmp(argv[4], "off") != 0) {
    return std::string("'") + argv[4] + "' is neither on nor off";
  }
  return {};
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
  // Filled in only for a fault command; a cable command leaves it value-initialised and does not
  // use it.
  SwitchModel::Fault fault{};
  // The words are checked before the store is touched, so a mistyped command changes nothing in
  // the frame.
  if (const std::string wrong = wrongWord(argc, argv, &fault); !wrong.empty()) {
    fprintf(stderr, "simswitch: %s\n%s", wrong.c_str(), kUsage);
    return 1;
  }
  const bool cable = action != "fault";
  const std::string path = std::string(argv[1]) + zorvix::sim::kBoardStorePath;
  zorvix::sim::BoardStore store;
  std::string error;
  // Looked for before opening, so that a wrong ROOT gets the hint to run simframe instead of the
  // store's own error.
  if (access(path.c_str(), F_OK) != 0) {
    fprintf(stderr, "simswitch: no simulated frame under %s (run simframe first)\n", argv[1]);
    return 1;
  }
  if (!store.open(path, &error)) {
    fprintf(stderr, "simswitch: %s\n", error.c_str());
    return 1;
  }
  // A store that opens may still hold no switch, and then there is no cable or fault state to
  // change.
  if (!SwitchModel::present(store)) {
    fprintf(stderr, "simswitch: no switch laid out under %s (run simframe first)\n", argv[1]);
    return 1;
  }
  if (cable) {
    // The uplinks are known to the model by number: eth0 is 3 and eth1 is 4. The check above left
    // only these two names, so "not eth0" means eth1.
    SwitchModel::setCable(store, what == "eth0" ? 3 : 4, action == "plug");
    // The ending fits both actions: "plug" gives "plugged" and "unplug" gives "unplugged".
    printf("%s %sged\n", what.c_str(), action.c_str());
  } else {
    SwitchModel::setFault(store, fault, strcmp(argv[4], "on") == 0);
    printf("fault %s %s\n", what.c_str(), argv[4]);
  }
  return 0;
}
