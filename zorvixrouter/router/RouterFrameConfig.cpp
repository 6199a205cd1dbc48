/*
 * Builds the port list shown to the user interface by appending slots to the caller's frame.
 * getFrameConfig takes the model's board slots first and then adds one virtual slot for ports that
 * sit on no board, sized from what the model reports. getDefaultFrameConfig appends a fixed slot
 * instead and needs no model.
 */
#include "zorvixrouter/router/RouterFrameConfig.h"

#include <cstdio>

#include "zorvixrouter/boards/PortAddress.h"

namespace zorvix::router {

namespace {

constexpr unsigned kPipPorts = 128;
constexpr unsigned kMeterChannels = 16;
}  // namespace

bool hasFlexSlot(const boards::SlotNameTable& slots) {
  for (const auto& entry : slots.namesByNumber()) {
    if (entry.second == "flex") return true;
  }
  return false;
}

void getFrameConfig(IRouterFrame& source, Frame& frame, const std::string& pointName, const std::string& hostId) {
  source.getFrameConfig(frame);
  Slot slot("slot0");
  slot.addPorts("disconnect", "sdi", 1);
  slot.addPorts("disconnect", "audio", 1);
  slot.addPorts("passthrough", "audio", 1);
  const IRouterFrame::MixerPools mixer = source.mixerPools();
  // Pool sizes are signed, so they are clamped before the cast: -1 would otherwise become
  // 4294967295 ports, and now gives none.
  if (mixer.units > 0) {
    slot.addPorts("mixer-in", "audio", static_cast<unsigned>(std::max(mixer.inputs, 0)));
    slot.addPorts("mixer-out", "audio", static_cast<unsigned>(std::max(mixer.outputs, 0)));
    slot.addPorts("mixerd-out", "audio", static_cast<unsigned>(std::max(mixer.third, 0)));
  }
  slot.addPorts("pip", "sdi", kPipPorts);
  slot.addPortRange("pip", "meter", 1, kPipPorts, "ch", kMeterChannels);
  for (const IRouterFrame::Layout& layout : source.reloadLayouts()) {
    const std::string name = boards::formatLayoutName(layout.name);
    std::printf("getFrameConfig - adding layout %s (id=%d) as port %s[%d]\n", layout.name.c_str(), layout.id,
                name.c_str(), layout.id);
    // The index is the layout's id, not its place in the list: layouts with ids 4 and 9 become
    // ports [4] and [9].
    slot.ports.push_back(Port::makeIndexed(name, "mv", layout.id));
  }
  if (hasFlexSlot(source.slotNames())) {
    slot.addPorts("virt-in", "sdi", kVirtualPorts);
    slot.addPorts("virt-out", "sdi", kVirtualPorts);
  }
  frame.slots.push_back(std::move(slot));
  std::printf("THE FRAME ID IS: %s\n", pointName.c_str());
  std::printf("THE BUILT ID is zorvixDevice_%s\n", hostId.c_str());
}

void getDefaultFrameConfig(Frame& frame) {
  Slot slot("slot1");
  slot.addPorts("in", "sdi", 36);
  slot.addPorts("out", "sdi", 36);
  frame.slots.push_back(std::move(slot));
}

}  // namespace zorvix::router
