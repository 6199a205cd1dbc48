#pragma once
// The SFP I/O board (board id 0x5F91).
#include "zorvixrouter/boards/ZorvixSDIBoard.h"

namespace zorvix::boards {

class ZorvixSFP : public ZorvixSDIBoard {
 public:
  static constexpr uint32_t kBoardId = 0x5F91;
  // `revision`: the board's identification word; its low 16 bits are kept.
  ZorvixSFP(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision,
            const BoardServices& services, const IOBSettings& settings = {})
      : ZorvixSDIBoard(Kind{kSFP, "sfp-io", "ZorvixSFP", "ip_port"}, lane, hardwareSlot, slotName, revision,
                       services, settings) {}
};

}  // namespace zorvix::boards
