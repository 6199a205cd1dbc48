#pragma once
// Discovery's board classes: the copper, SFP, Kelpa and IP I/O boards. An IP
// board takes `ip` with its own place on the board network.
#include "zorvixrouter/boards/ZorvixIOB.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame {

BoardFactory sdiBoardFactory(const boards::BoardServices& services, const boards::IOBSettings& settings = {},
                            const boards::IpBoardOptions& ip = {});

}  // namespace zorvix::frame
