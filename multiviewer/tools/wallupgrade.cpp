// wallupgrade [layout directory]: brings mv.conf and the layout files up to
// the current multiviewer's format after a software update.
#include <cstdio>

#include "multiviewer/tools/LayoutUpgrade.h"
#include "multiviewer/tools/MvConfUpgrade.h"
#include "platform/Daemon.h"
#include "platform/Options.h"

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  zorvix::ProjectOptions own("wallupgrade");
  const int status = own.parseOwnCommandLine(argc, argv, [&] {
    std::fprintf(stderr,
                 "Usage: %s [layout directory]\n"
                 "  upgrades /zelk/etc/mv.conf, then the layouts of the directory (a frame path, default %s)\n"
                 "  -h, --help  this text\n",
                 argv[0], zorvix::mvtools::kLayoutsDir);
  });
  if (status >= 0) return status;
  if (zorvix::mvtools::upgradeMvConf() != 0) return -1;
  zorvix::mvtools::upgradeLayoutsDir(optind < argc ? argv[optind] : zorvix::mvtools::kLayoutsDir);
  return 0;
}
