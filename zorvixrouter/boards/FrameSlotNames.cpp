/*
 * Fills a slot-name table from a variant's names in order; an empty list leaves the table as
 * constructed.
 */
#include "zorvixrouter/boards/FrameSlotNames.h"

namespace zorvix::boards {

SlotNameTable slotNameTableOf(const router::FrameVariant& variant) {
  SlotNameTable table;
  for (std::size_t i = 0; i < variant.slotNames.size(); ++i) {
    table.setSlot(static_cast<int>(i) + 1, variant.slotNames[i]);
  }
  return table;
}

}  // namespace zorvix::boards
