#pragma once
// The SDI port maps of each frame id (logical input → hardware input code,
// logical output → hardware table word), as wired in the frame.
#include <cstdint>
#include <vector>

namespace zorvix::router {

struct PortMapPair {
  std::vector<uint16_t> inputs;
  std::vector<uint16_t> outputs;
  bool placeholder = true;  // completed from the known first entries, not the real wiring
};

// The maps of a frame id; empty maps for an id without a variant.
const PortMapPair& portMapsOf(int frameId);

}  // namespace zorvix::router
