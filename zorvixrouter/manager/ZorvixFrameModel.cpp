/*
 * Carries out the manager's start-up steps as calls on one frame object, grouping those that must
 * follow each other. Resetting or loading crosspoints handles the SDI table first, then the xpt2
 * table, and updates the output triggers last, when both tables are settled. The model owns the
 * frame and shares the mixer with it.
 */
#include "zorvixrouter/manager/ZorvixFrameModel.h"

#include "zorvixrouter/frame/FrameVariants.h"

namespace zorvix::router {

std::unique_ptr<ZorvixFrameModel> ZorvixFrameModel::create(int frameSize, frame::FrameParts parts,
                                                           frame::FrameSettings settings) {
  // The mixer is taken before `parts` is moved into makeFrame. A null or differently typed mixer
  // gives null here, which the model accepts.
  std::shared_ptr<mixer::Mixer> mixer = std::dynamic_pointer_cast<mixer::Mixer>(parts.mixer);
  std::unique_ptr<frame::ZorvixFrame> made = frame::makeFrame(frameSize, std::move(parts), settings);
  if (!made) return nullptr;
  return std::make_unique<ZorvixFrameModel>(std::move(made), std::move(mixer));
}

void ZorvixFrameModel::init() { frame_->init(); }

bool ZorvixFrameModel::addFrameSRAMBlocks() {
  frame_->addXpt2SRAMBlock();
  return true;
}

std::string ZorvixFrameModel::slotReport(int slotCount) const {
  std::string text;
  frame_->writeSlotReport(slotCount, text);
  return text;
}

void ZorvixFrameModel::resetXpts() {
  frame_->resetXpts();
  // Each output is set to the unrouted value explicitly, after the frame's own reset.
  for (uint32_t output = 0; output < frame_->getSDIOutputCount(); ++output)
    frame_->setSDIXpt(int(output), frame::ZorvixFrame::kUnrouted);
  frame_->resetXpt2();
  frame_->updateOutputTriggers();
}

void ZorvixFrameModel::loadSDIXptFromSRAM(std::string& dump) {
  frame_->loadSDIXptFromSRAM(&dump);
  frame_->loadXpt2FromSRAM();
  frame_->updateOutputTriggers();
}

void ZorvixFrameModel::applyAllAudioMux() {
  frame_->applyAllAudioMux();
  frame_->loadAudioMuxState();
}

void ZorvixFrameModel::scanBoards(BoardScan kind, bool slotView, int notify) {
  // There is no default branch: a value outside the four kinds scans nothing.
  switch (kind) {
    case BoardScan::Signals: frame_->scanAllBoardsSignals(slotView, notify); break;
    case BoardScan::Audio: frame_->scanAllBoardsAudio(slotView, notify); break;
    case BoardScan::SignalMedic: frame_->scanAllBoardsSignalMedic(slotView, notify); break;
    case BoardScan::LineSyncLock: frame_->scanAllLineSyncLock(slotView, notify); break;
  }
}

void ZorvixFrameModel::setupFromHardware() {
  frame_->updateOutputTriggers();
  frame_->fixOutputTransitionDurations();
}

void ZorvixFrameModel::applyDescriptionSettings() {
  frame_->updateOutputTriggers();
  frame_->applyAllGearbox();
  frame_->applyAllTestPatterns();
}

void ZorvixFrameModel::setupFramesync() {
  frame_->applyAllFramesyncDelay();
  frame_->applyBoardReferences();
  frame_->applyAllFramesyncLos();
}

void ZorvixFrameModel::startup(const std::atomic<bool>& stop) {
  // The flag is read once, before the frame's start-up begins; a start-up already running is ended
  // through stopStartup.
  if (!stop) frame_->startupThread();
}

}  // namespace zorvix::router
