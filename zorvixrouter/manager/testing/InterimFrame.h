#pragma once
// A frame model for tests of the manager's threads that need no frame class:
// the SDI and audio crosspoint tables of one frame variant, mirrored in the SRAM blocks "sdi_xpt" and "audio_xpt" and written
// to the frame FPGA (link lane 0, device 0: SDI table block 150, audio table
// block 309). It knows no boards: every slot reports empty.
#include <cstdint>
#include <string>
#include <vector>

#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"
#include "zorvixrouter/manager/DeviceDescription.h"
#include "zorvixrouter/manager/FrameModel.h"

namespace zorvix::router {

class InterimFrame : public FrameModel {
 public:
  static constexpr uint16_t kAudioXptBlock = 309;
  static constexpr uint32_t kAudioUnrouted = 0xFFFF0000;
  static constexpr uint16_t kDisconnect = 255;

  // `link` may be null (nothing is written to the hardware then).
  InterimFrame(const FrameVariant& variant, ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link);

  void init() override;
  uint32_t sdiXptWordCount() const override { return variant_.sdiXptWordCount; }
  uint32_t audioXptSize() const override { return variant_.audioXptWordCount; }
  uint32_t sdiOutputCount() const override { return variant_.sdiOutputCount; }
  void discoverBoards(bool) override {}
  std::string slotReport(int slotCount) const override;

  void resetXpts() override;
  void loadSDIXptFromSRAM(std::string& dump) override;
  void markAudioXptDirty() override { audioDirty_ = true; }
  uint32_t updateSDIXpts() override;
  void flushAudioXpt(bool force) override;

  // Routes a logical output to a logical input (255 disconnects) and writes
  // its "sdi_xpt" word; false for an output or input out of range.
  bool setSDIXpt(uint32_t output, uint32_t input);
  uint32_t getSDIXpt(uint32_t output) const { return output < inputs_.size() ? inputs_[output] : kDisconnect; }

 private:
  uint32_t hardwareWord(uint32_t input) const;

  const FrameVariant& variant_;
  ZorvixSRAMInterface& sram_;
  ZorvixQSLIDirect* link_;
  std::vector<uint16_t> inputs_;   // logical input per logical output; 255: disconnected
  std::vector<uint8_t> triggers_;  // per logical output
  std::vector<uint32_t> audio_;    // one word per audio output
  bool audioDirty_ = true;
};

// A description that keeps nothing and announces nothing.
class InterimDeviceDescription : public DeviceDescription {
 public:
  void attachFrame(FrameModel&) override {}
  cJSON* createJSONHVKIState(int) override { return nullptr; }
  cJSON* createJSONHVKICardStatus(int) override { return nullptr; }
  cJSON* createJSONHVKIAddress(int) override { return nullptr; }
};

}  // namespace zorvix::router
