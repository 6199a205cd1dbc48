// The boards in the frame's slots: found by their identification word at
// start, described to the router model, and listed in the detection report.
#include <cstdio>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame {

namespace {

// Passed to the factory as the revision of a Kelpa board, in place of the low half of its
// identification word.
constexpr uint32_t kKelpaRevision = 1011;

const char* boardClassOf(uint32_t id) {
  switch (id) {
    case ZorvixFrame::kIdHDIO: return "ZorvixHDIO";
    case ZorvixFrame::kIdIP: return "ZorvixIP";
    case ZorvixFrame::kIdKelpa: return "ZorvixKelpa";
    case ZorvixFrame::kIdSFP: return "ZorvixSFP";
    default: return nullptr;
  }
}

}  // namespace

// A lane passes through presence bit, identification word, known class, slot lookup and factory in
// turn, and a lane that fails one step is skipped without stopping the scan. The result counts
// only boards added by this call.
int ZorvixFrame::discoverBoards(bool firstScan) {
  const uint32_t activeLanes = parts_.link ? parts_.link->frameInfo().activeLanes : 0;
  if (activeLanes == 0) std::printf("Unable to determine Card Presence Status\n");
  int created = 0;
  // Lanes count from 1, so bit 0 of activeLanes is not looked at; the bound of 32 keeps the shift
  // inside the 32-bit word. With activeLanes 0x6, lanes 1 and 2 are probed.
  for (int lane = 1; lane <= getSlotCount() && lane < 32; ++lane) {
    if (!(activeLanes >> lane & 1u)) continue;
    uint32_t word = 0;
    if (!readLinkWord(lane, 0, 0, 0, word, firstScan ? settings_.linkReadAttempts : 1)) continue;
    // The high half is the board id and the low half its revision: 0xABCD0003 splits into id
    // 0xABCD and revision 3.
    const uint32_t id = word >> 16;
    const char* boardClass = boardClassOf(id);
    if (!boardClass) continue;
    const int slot = getSlotForLane(lane);
    // A lane outside the frame's slot tables is no slot of the frame.
    if (slot <= 0) continue;
    // A slot that already holds a board keeps it, so a repeated scan fills only empty slots.
    if (hasBoard(slot)) continue;
    BoardPlace place{lane, slot, slotNames_.getSlotNameOrUnknown(slot), id == kIdKelpa ? kKelpaRevision : word & 0xFFFF};
    if (variant_) place.ipBoardIndex = std::max(0, variant_->slotIndexOfLane(slot));
    std::unique_ptr<boards::ZorvixIOB> board = boardFactory_ ? boardFactory_(id, place) : nullptr;
    if (!board) {
      boards::logTagged("ZorvixFrame::discoverBoards", "%s board on slot %d is not supported by this build: slot left empty",
                boardClass, slot);
      continue;
    }
    if (id == kIdIP) board->setNotifyCallback(notify_);
    if (!adoptBoard(slot, std::move(board))) continue;
    ++created;
    std::printf("Found and created %s board on slot %d\n", boardClass, slot);
  }
  std::fflush(stdout);
  return created;
}

bool ZorvixFrame::adoptBoard(int slot, std::unique_ptr<boards::ZorvixIOB> board) {
  // Slots count from 1, and an occupied slot is never overwritten. On refusal the board is
  // destroyed with the parameter, since ownership has already passed in.
  if (!board || slot < 1 || slot > getMaxSlotNumber() || hasBoard(slot)) return false;
  boards_[slot] = std::move(board);
  return true;
}

void ZorvixFrame::writeSlotReport(int slotCount, std::string& text) const {
  char line[64];
  for (int slot = 1; slot <= slotCount; ++slot) {
    boards::ZorvixIOB* board = getBoard(slot);
    // An empty slot prints zero and revision 65535, so an empty slot 3 reads "3: 00000000
    // (r65535)".
    std::snprintf(line, sizeof line, "%d: %8.8X (r%d)\n", slot, board ? 1u : 0u,
                  board ? int(board->getRevision()) : 65535);
    text += line;
  }
}

void ZorvixFrame::getFrameConfig(std::vector<Slot>& slots) const {
  const int slotCount = getSlotCount();
  std::printf("getFrameConfig - scanning %d slots\n", slotCount);
  auto addAudio = [](Slot& slot, const std::string& name, unsigned count, unsigned channels) {
    slot.addPortRange(name, "audio", 1, count, "ch", channels);
  };
  for (int s = 1; s <= slotCount; ++s) {
    boards::ZorvixIOB* board = getBoard(s);
    if (!board) continue;
    Slot slot(slotNames_.getSlotNameOrUnknown(s));
    const bool flex = slot.id == "flex";
    slot.addPorts("in", "sdi", 16);
    slot.addPorts("out", "sdi", 16);
    if (!flex)
      for (const char* aux : {"AUXA-in", "AUXB-in", "AUXA-out", "AUXB-out"}) slot.addPorts(aux, "sdi", 1);
    // A Kelpa board gets no head ports and no audio on its main inputs and outputs, just six
    // channels on each AUXA port, and not even those in the flex slot, which has no AUX ports.
    if (board->getBoardType() == boards::ZorvixIOB::kKelpa) {
      if (!flex) {
        addAudio(slot, "AUXA-in", 1, 6);
        addAudio(slot, "AUXA-out", 1, 6);
      }
    } else {
      for (int head = 1; head <= int(board->getHeadCount()); ++head) {
        const std::string pip = "head" + std::to_string(head) + "-pip";
        slot.addPorts(pip, "sdi", 100);
        slot.addPortRange(pip, "meter", 1, 100, "ch", 16);
        slot.ports.push_back(Port::makeIndexed("head", "sdi", head));
      }
      addAudio(slot, "in", 16, 16);
      addAudio(slot, "out", 16, 16);
      if (!flex)
        for (const char* aux : {"AUXA-in", "AUXB-in", "AUXA-out", "AUXB-out"}) addAudio(slot, aux, 1, 64);
    }
    slots.push_back(std::move(slot));
  }
}

}  // namespace zorvix::frame
