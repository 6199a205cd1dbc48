#pragma once
// The slot-name table of a frame variant: slot number n (from 1) is the
// variant's slot name of index n - 1, beside the virtual slot 0.
#include "zorvixrouter/boards/SlotNameTable.h"
#include "zorvixrouter/hardware/FrameVariant.h"

namespace zorvix::boards {

SlotNameTable slotNameTableOf(const router::FrameVariant& variant);

}  // namespace zorvix::boards
