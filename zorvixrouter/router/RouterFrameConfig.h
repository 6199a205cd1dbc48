#pragma once
// The frame the router device shows the user interface: the board slots of
// the frame's port model, then the virtual slot "slot0" with, in order,
//
//   disconnect[1] sdi, disconnect[1] audio, passthrough[1] audio,
//   mixer-in / mixer-out / mixerd-out audio (the mixer's pools; only with a
//     mixer unit),
//   pip[1..128] sdi, pip[1..128] meter (16 channels "ch1".."ch16"),
//   one "layout:<name>"[id] mv port per multiviewer layout,
//   virt-in[1..64] and virt-out[1..64] sdi (only on a frame with a "flex" slot).
#include <string>

#include "common/router/Frame.h"
#include "zorvixrouter/router/IRouterFrame.h"

namespace zorvix::router {

// The virtual ports virt-in[n] and virt-out[n] of slot 0, n from 1, exist
// only on a frame with a "flex" slot.
inline constexpr unsigned kVirtualPorts = 64;
bool hasFlexSlot(const boards::SlotNameTable& slots);

// Appends the slots to `frame`. `pointName` and `hostId` are only printed.
void getFrameConfig(IRouterFrame& source, Frame& frame, const std::string& pointName, const std::string& hostId);

// The frame of a router device without a frame model: "slot1" with in[1..36]
// and out[1..36], all "sdi".
void getDefaultFrameConfig(Frame& frame);

}  // namespace zorvix::router
