// wallprobe: the multiviewer card's maintenance tool. One action per run,
// chosen by the first argument (see WallprobeRun.h):
//   wallprobe <option> [<arguments>]
// It opens the link device itself rather than asking the link daemon. Under
// a path root, ZORVIX_SIMULATED=1 puts it on the simulated frame's link and
// ZORVIX_SEM_KEY_BASE gives the link's semaphore keys.
#include <cstdio>
#include <memory>
#include <new>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/qslidrv/QslidrvLink.h"
#include "multiviewer/linkengine/Hwm.h"
#include "multiviewer/tools/wallprobe/Mailbox.h"
#include "multiviewer/tools/wallprobe/WallprobeRun.h"
#include "platform/Daemon.h"

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  if (wallprobe_help_asked(argc, argv)) {
    wallprobe_usage(stdout, argv[0]);
    return 0;
  }
  std::unique_ptr<hwm> model(new (std::nothrow) hwm);
  if (!model) {
    std::printf("failed to allocate %d bytes for hwm\n", static_cast<int>(sizeof(hwm)));
    return -1;
  }
  if (qslidrv_install_from_environment() != 0) return 1;
  const bool windowMapped = uio_open() == 0;
  const int status = wallprobe_run(model.get(), argc, argv, windowMapped);
  // Whatever the action did, the link and the mailbox page are let go before the end.
  qslidrv_close_all();
  mbx_close();
  uio_close();
  return status;
}
