#pragma once
// Discovery's board classes: the copper, SFP and Kelpa I/O boards. An IP
// board's identification gets no object from this factory (its slot stays
// empty and discovery logs it).
#include "zorvixrouter/boards/ZorvixIOB.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame {

BoardFactory sdiBoardFactory(const boards::BoardServices& services, const boards::IOBSettings& settings = {});

}  // namespace zorvix::frame
