#pragma once
// The frame model as the router device's IRouterFrame: takes go to the
// frame's SDI and audio takes, the flush to its tables, and the trigger
// registers to link lane 0, device 0.
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/mixer/Mixer.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"
#include "zorvixrouter/router/IRouterFrame.h"

namespace zorvix::router {

class RouterFrameAdapter : public IRouterFrame {
 public:
  // `link` and `frameControl` may be null (register access fails, no
  // MicroBlaze), and `mixer` (no mixer ports).
  RouterFrameAdapter(frame::ZorvixFrame& frame, ZorvixQSLIDirect* link, ZorvixFrameControlInterface* frameControl,
                     const mixer::Mixer* mixer = nullptr)
      : frame_(frame), link_(link), frameControl_(frameControl), mixer_(mixer) {}

  // The multiviewer whose head outputs and FCL crosspoints go with the
  // takes; none until set.
  void setMultiviewer(multiviewer::Multiviewer* mv) { mv_ = mv; }

  const boards::SlotNameTable& slotNames() const override { return frame_.slotNames(); }
  int sdiTake(const PortAddress& output, const PortAddress& input) override;
  bool audioTake(const PortAddress& output, const PortAddress& input, const std::string& passthrough) override;
  bool flushAudioXpt(bool force) override { return frame_.flushAudioXpt(force); }
  bool updateSDIXpts(uint32_t& mask) override { return frame_.writeSDIXpts(mask); }
  void finishFlush() override;
  bool microBlazePresent() const override { return frameControl_ && frameControl_->microBlazePresent(); }
  bool readRegister(uint16_t block, uint32_t address, uint32_t& value) override;
  bool writeRegister(uint16_t block, uint32_t address, uint32_t value) override;
  std::string getPortStatus(const std::string& output) const override { return frame_.getPortSource(output); }
  void getFrameConfig(Frame& frame) override { frame_.getFrameConfig(frame.slots); }
  MixerPools mixerPools() const override;
  std::vector<Layout> reloadLayouts() override;
  bool meterTake(const PortAddress& output, const PortAddress& input) override;
  bool layoutTake(const PortAddress& output, const PortAddress& input) override;

 private:
  frame::ZorvixFrame& frame_;
  ZorvixQSLIDirect* const link_;
  ZorvixFrameControlInterface* const frameControl_;
  const mixer::Mixer* const mixer_;
  multiviewer::Multiviewer* mv_ = nullptr;
};

}  // namespace zorvix::router
