#pragma once
// Maps the frame-control register window (/dev/uio0) for the panel's I2C
// controller, logging each failure as the panel's log shows it. A window of
// unknown size is never mapped; the caller ends the process (status 255)
// when this fails.
#include "platform/UioWindow.h"

namespace zorvix::frontpanel {

bool mapAxiIicController(UioWindow& window);

}  // namespace zorvix::frontpanel
