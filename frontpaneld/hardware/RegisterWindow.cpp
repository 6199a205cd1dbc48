/*
 * Opens the register window and turns the step at which that failed into one log line and a false
 * result.
 */
#include "frontpaneld/hardware/RegisterWindow.h"

#include <cerrno>

#include "platform/Log.h"

namespace zorvix::frontpanel {

bool mapAxiIicController(UioWindow& window) {
  if (window.open(0, 0)) return true;
  // %m prints errno as it stands when the line is logged, so the value left by open is put back
  // first.
  const int saved = errno;
  switch (window.failedStep()) {
    case UioStep::kNoSizeFile:
      errno = saved;
      zlog(LOG_DEBUG, "open %s: %m\n", uioSizePath(0, 0).c_str());
      break;
    case UioStep::kBadSize:
      zlog(LOG_ERR, "Cound not parse size\n");
      break;
    case UioStep::kNoDevice:
      errno = saved;
      zlog(LOG_ERR, "open %s: %m\n", uioDevicePath(0).c_str());
      break;
    default:
      errno = saved;
      zlog(LOG_ERR, "mmap: %m\n");
      break;
  }
  return false;
}

}  // namespace zorvix::frontpanel
