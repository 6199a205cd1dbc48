#pragma once
// The HD-BNC copper I/O board (board id 0x10B1).
#include "zorvixrouter/boards/ZorvixSDIBoard.h"

namespace zorvix::boards {

class ZorvixHDIO : public ZorvixSDIBoard {
 public:
  static constexpr uint32_t kBoardId = 0x10B1;
  // `revision`: the board's identification word; its low 16 bits are kept.
  ZorvixHDIO(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision,
             const BoardServices& services, const IOBSettings& settings = {})
      : ZorvixSDIBoard(Kind{kHDBNC, "hdbnc-io", "ZorvixHDIO", "io_port"}, lane, hardwareSlot, slotName, revision,
                       services, settings) {}
};

}  // namespace zorvix::boards
