#pragma once
// The dispatch of every bus message that passed the link's framing and
// state gate. "systemReady" is taken in any state; everything else needs
// state 3 or 4 and goes to the router-message handlers.
#include "multiviewer/tilecaster/BusLink.h"

namespace tilecaster {

void mv_ctrl_dispatch(bus_link& link, bus_msg_header* header);

// The handlers of the router's messages (sources, destinations, head map,
// layouts, tallies, labels, clocks): a message in state 3 or 4 without
// "systemReady". Nothing is handled here yet.
void mv_ctrl_router_message(bus_link& link, bus_msg_header* header);

}  // namespace tilecaster
