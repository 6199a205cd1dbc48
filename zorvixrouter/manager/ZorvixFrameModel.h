#pragma once
// The frame model the manager runs: one of the frame classes (FR1, FR2, FR5,
// FR12) behind the manager's FrameModel seam. Start-up goes through the
// frame's own SDI and audio tables and their SRAM copies; a fresh start
// leaves every SDI output unrouted (the frame's disconnect) and every audio
// output unrouted.
#include <memory>

#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/manager/FrameModel.h"
#include "zorvixrouter/mixer/Mixer.h"

namespace zorvix::router {

class ZorvixFrameModel : public FrameModel {
 public:
  // Null for a frame size no frame class serves.
  static std::unique_ptr<ZorvixFrameModel> create(int frameSize, frame::FrameParts parts,
                                                  frame::FrameSettings settings = {});
  // `mixer` may be null: a frame without an audio mixer.
  explicit ZorvixFrameModel(std::unique_ptr<frame::ZorvixFrame> frame, std::shared_ptr<mixer::Mixer> mixer = nullptr)
      : frame_(std::move(frame)), mixer_(std::move(mixer)) {}

  frame::ZorvixFrame& frame() { return *frame_; }
  const std::shared_ptr<mixer::Mixer>& mixer() const { return mixer_; }

  void init() override;
  uint32_t sdiXptWordCount() const override { return frame_->getSDIXptWordCount(); }
  uint32_t audioXptSize() const override { return frame_->getAudioXptSize(); }
  uint32_t sdiOutputCount() const override { return frame_->getSDIOutputCount(); }
  bool addFrameSRAMBlocks() override;
  void discoverBoards(bool firstScan) override { frame_->discoverBoards(firstScan); }
  void readAllFpgaVersions() override { frame_->readAllFpgaVersions(); }
  std::string slotReport(int slotCount) const override;
  void resetXpts() override;
  void loadSDIXptFromSRAM(std::string& dump) override;
  void markAudioXptDirty() override { frame_->markAudioXptDirty(); }
  uint32_t updateSDIXpts() override { return frame_->updateSDIXpts(); }
  void flushAudioXpt(bool force) override { frame_->flushAudioXpt(force); }
  void applyAllAudioMux() override;
  void restoreAllAudioDelays() override { frame_->restoreAllAudioDelays(); }
  void scanBoards(BoardScan kind, bool slotView, int notify) override;
  bool allBoardFpgaVersions(uint32_t loaded) const override { return frame_->allBoardVersionsMatch(int(loaded)); }
  void setMadiAuxOutputs(bool on) override { frame_->setAllBoardsMadiAux(on); }
  void applyLineSyncSettings() override { frame_->applyPortLineSync(); }
  void updateAuxCardPresence() override { frame_->updateAuxCardPresence(); }
  void setupFromHardware() override;
  void setupFromDescription() override { frame_->applyAllOutputTransitions(); }
  void applyDescriptionSettings() override;
  void setupFramesync() override;
  void startup(const std::atomic<bool>& stop) override;
  void stopStartup() override { frame_->stopStartupThread(); }

 private:
  std::unique_ptr<frame::ZorvixFrame> frame_;
  std::shared_ptr<mixer::Mixer> mixer_;
};

}  // namespace zorvix::router
