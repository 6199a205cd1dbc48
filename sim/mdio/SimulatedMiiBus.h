#pragma once
// The MII seam's simulated form: each interface's bus is its file under the
// path root (see MdioBus). An interface without a bus file is refused with
// ENODEV, as the kernel refuses an interface it does not have.
#include <memory>

#include "platform/MiiBus.h"

namespace zorvix::sim {

std::unique_ptr<MiiBus> makeSimulatedMiiBus();

}  // namespace zorvix::sim
