/*
 * Gives each frame size its behaviour on top of the common frame. init() picks the variant, and
 * FR5 also creates its second crosspoint there if SRAM is present. For the large frames, the
 * constructor builds the mailbox path when link and frame control both exist, and writeSDIXpts()
 * then sends the hardware table through it, or directly without it. FR5's XPT2 methods do nothing
 * or return 0 until init() has created the crosspoint.
 */
#include "zorvixrouter/frame/FrameVariants.h"

#include <cstdio>

#include "zorvixrouter/hardware/SdiXptTable.h"

namespace zorvix::frame {

namespace {

int frameIdOf(const FrameParts& parts) { return parts.frameControl ? parts.frameControl->frameId() : 0; }

}  // namespace

bool ZorvixFR1::init() {
  const int id = frameIdOf(parts_);
  // This class serves two frame ids, so the id read from the hardware selects the variant, and any
  // other id fails before a variant is applied.
  if (id != router::kFR1 && id != router::kNS1) {
    std::printf("ZorvixFR1::init() - Invalid frame id: %u\n", unsigned(id));
    return false;
  }
  return applyVariant(router::frameVariant(id));
}

bool ZorvixFR2::init() {
  const int id = frameIdOf(parts_);
  if (id != router::kFR2 && id != router::kNS2) {
    std::printf("ZorvixFR2::init() - Invalid frame id: %u\n", unsigned(id));
    return false;
  }
  return applyVariant(router::frameVariant(id));
}

// ---- FR5 and FR12 ------------------------------------------------------------------

ZorvixLargeFrame::ZorvixLargeFrame(FrameParts parts, FrameSettings settings, mailbox::MailboxPageOpener opener)
    : ZorvixFrame(std::move(parts), settings), mailbox_(std::move(opener)) {
  if (parts_.link && parts_.frameControl) {
    router::SdiXptPath::TableBuilder builder;
    // The table is built when the path asks for it, not here. The virtual calls reach FR5's
    // overrides only after FR5's own construction has begun, and FR5's table also needs variant_
    // to be set.
    builder = [this] { return loadsMicroBlazeTable() ? microBlazeTable() : std::vector<uint8_t>(); };
    path_ = std::make_unique<router::SdiXptPath>(*parts_.link, *parts_.frameControl, mailbox_, builder);
  }
}

bool ZorvixLargeFrame::writeSDIXpts(uint32_t& mask, RegisterLook* look) {
  mask = 0;
  if (look) look->read = false;
  if (!variant_) return true;
  const std::vector<uint32_t> words = buildHardwareTable(mask);
  // Only a return of 1 from the path counts as written. The register look goes to the direct route
  // alone, so look->read stays false when the path is used.
  const bool written = path_ ? path_->send(words) == 1 : sendHardwareTable(words, look);
  // The second crosspoint is updated even if the first send failed, and its low four bits are
  // merged into the mask.
  mask |= updateXpt2() & 0xF;
  return written;
}

void ZorvixLargeFrame::applyBoardReferences() {
  if (!parts_.link || !parts_.description) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& board) {
    const int lane = getLaneForSlot(slot);
    // Slots and lanes count from 1 here but the description takes indexes from 0, so slot 1 on
    // lane 1 asks for (0, 0).
    const uint32_t mask = parts_.description->getSlotReferenceMask(slot - 1, lane - 1);
    for (int device = 0; device < board.getDeviceCount(); ++device)
      parts_.link->qsliSet(uint8_t(lane), uint8_t(device), 0, 11, mask);
  });
}

void ZorvixLargeFrame::setCableDriverMute(const HeadOutputs& headOutputs, int input, int output,
                                          uint32_t cableDriverWord, bool isMultiviewerOutput,
                                          const boards::PortAddress& outPort) {
  boards::ZorvixIOB* board = getBoard(outPort.slot);
  if (!board) return;
  board->setCableDriverMute(headOutputs, input, output, int(cableDriverWord), isMultiviewerOutput,
                            std::string(outPort.type) + "[" + std::to_string(outPort.index) + "]");
}

// ---- FR5 ---------------------------------------------------------------------------

ZorvixFR5::ZorvixFR5(FrameParts parts, FrameSettings settings, mailbox::MailboxPageOpener opener)
    : ZorvixLargeFrame(std::move(parts), settings, std::move(opener)) {}

// Unlike FR1 and FR2, the variant is fixed and no frame id is checked. The crosspoint is created
// only after the variant was accepted.
bool ZorvixFR5::init() {
  if (!applyVariant(router::frameVariant(router::kFR5))) return false;
  if (parts_.sram) xpt2_ = std::make_unique<router::Xpt2Crosspoint>(*parts_.sram, parts_.link);
  return true;
}

std::vector<uint8_t> ZorvixFR5::microBlazeTable() {
  std::map<int, std::array<uint8_t, 18>> maps;
  forEachBoard([&](int slot, boards::ZorvixIOB& board) {
    auto& m = maps[slot];
    for (int j = 0; j < 18; ++j) m[size_t(j)] = uint8_t(board.mapPortIndex(j));
  });
  // The returned pointers lead into the local maps, which outlive this call; a slot without a
  // board yields null.
  return router::buildMicroBlazeTable(*variant_, [&](int slot) -> const uint8_t* {
    auto it = maps.find(slot);
    return it == maps.end() ? nullptr : it->second.data();
  });
}

int ZorvixFR5::initXpt2Hardware() { return xpt2_ ? xpt2_->initXpt2Hardware() : 0; }
int ZorvixFR5::isXpt2BoardPresent() { return xpt2_ ? xpt2_->isXpt2BoardPresent() : 0; }
void ZorvixFR5::loadXpt2FromSRAM() {
  if (xpt2_) xpt2_->loadXpt2FromSRAM();
}
void ZorvixFR5::addXpt2SRAMBlock() {
  if (xpt2_) xpt2_->addXpt2SRAMBlock();
}
void ZorvixFR5::resetXpt2() {
  if (xpt2_) xpt2_->resetXpt2();
}
void ZorvixFR5::setXpt2(bool isFlexInput, int output, int input) {
  if (!xpt2_ || output < 0) return;
  // A negative input is stored as 254, while a negative output was already ignored above. While
  // table saves are held the last argument is false, and xpt2Held_ remembers that a save is still
  // due.
  xpt2_->setXpt2(isFlexInput, uint32_t(output), uint32_t(input < 0 ? 254 : input), !holdingTableSaves());
  xpt2Held_ = xpt2Held_ || holdingTableSaves();
}
void ZorvixFR5::saveXpt2ToSRAM() {
  // Saves once however many entries changed during the hold: three held changes lead to one
  // saveToSRAM(). The flag is then cleared for the next hold.
  if (xpt2_ && xpt2Held_) xpt2_->saveToSRAM();
  xpt2Held_ = false;
}
uint32_t ZorvixFR5::updateXpt2() { return xpt2_ ? xpt2_->updateXpt2(triggers_.data()) : 0; }
void ZorvixFR5::dumpXpt2Status(std::string& text) {
  if (xpt2_) xpt2_->dumpXpt2Status(text, triggers_.data());
}

// ---- FR12 --------------------------------------------------------------------------

ZorvixFR12::ZorvixFR12(FrameParts parts, FrameSettings settings, mailbox::MailboxPageOpener opener)
    : ZorvixLargeFrame(std::move(parts), settings, std::move(opener)) {}

bool ZorvixFR12::init() { return applyVariant(router::frameVariant(router::kFR12)); }

// The caller owns the frame and still has to call init(), which is not done here, and must check
// for null. The mailbox opener is used only for sizes 5 and 12.
std::unique_ptr<ZorvixFrame> makeFrame(int frameSize, FrameParts parts, FrameSettings settings,
                                       mailbox::MailboxPageOpener opener) {
  switch (frameSize) {
    case 1: return std::make_unique<ZorvixFR1>(std::move(parts), settings);
    case 2: return std::make_unique<ZorvixFR2>(std::move(parts), settings);
    case 5: return std::make_unique<ZorvixFR5>(std::move(parts), settings, std::move(opener));
    case 12: return std::make_unique<ZorvixFR12>(std::move(parts), settings, std::move(opener));
    default:
      std::printf("ZorvixManager(): Invalid frame size: %u\n", unsigned(frameSize));
      return nullptr;
  }
}

}  // namespace zorvix::frame
