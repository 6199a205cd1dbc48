#pragma once
// What the manager's router device runs on: the logical lists and route
// tables it reads for passthrough takes, the frame adapter and the switch
// engine that applies and flushes its takes.
#include <memory>
#include <string>

#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"
#include "zorvixrouter/manager/RouterFrameAdapter.h"
#include "zorvixrouter/router/SwitchEngine.h"

namespace zorvix::router {

struct RouterDevice {
  // `ownPointName` names the disconnect source of the virtual ports.
  RouterDevice(frame::ZorvixFrame& frame, ZorvixQSLIDirect* link, ZorvixFrameControlInterface* frameControl,
               const mixer::Mixer* mixer, const std::string& routerDeviceName, const std::string& ownPointName,
               SwitchEngineSettings settings = {})
      : adapter(frame, link, frameControl, mixer),
        lists(frame.slotNames(), routerDeviceName),
        engine(adapter, lists, routes, settings) {
    adapter.virtualAux().setOwnPointName(ownPointName);
  }

  RouterFrameAdapter adapter;
  logical::LogicalLists lists;
  logical::RouteTables routes;
  SwitchEngine engine;
};

}  // namespace zorvix::router
