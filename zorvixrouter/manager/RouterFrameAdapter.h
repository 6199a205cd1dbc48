#pragma once
// The frame model as the router device's IRouterFrame: SDI takes go through
// the virtual AUX ports to the frame's SDI take (the multiviewer's PiP take
// when the frame has no such crosspoint), audio takes to the frame's, the flush to its tables, and the trigger
// registers to link lane 0, device 0.
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/manager/VirtualAuxPorts.h"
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
      : frame_(frame),
        link_(link),
        frameControl_(frameControl),
        mixer_(mixer),
        virtualAux_(frame, [this](const PortAddress& output, const PortAddress& input) {
          return applySdiCrosspoint(output, input);
        }) {}

  // The multiviewer whose head outputs and FCL crosspoints go with the
  // takes; none until set.
  void setMultiviewer(multiviewer::Multiviewer* mv) { mv_ = mv; }

  const boards::SlotNameTable& slotNames() const override { return frame_.slotNames(); }
  int sdiTake(const PortAddress& output, const PortAddress& input) override;
  bool audioTake(const PortAddress& output, const PortAddress& input, const std::string& passthrough) override;
  bool flushAudioXpt(bool force) override { return frame_.flushAudioXpt(force); }
  bool updateSDIXpts(uint32_t& mask) override { return frame_.writeSDIXpts(mask); }
  bool updateSDIXptsAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value, bool& read) override;
  bool writeTablesAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value, bool& read) override;
  bool writeTriggerAndGo(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                         uint32_t goAddress, uint32_t go, bool& goTaken) override;
  bool writeTriggerGoAndMux(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                            uint32_t goAddress, uint32_t go, bool& goTaken) override;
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
  void holdTableSaves() override { frame_.holdTableSaves(); }
  void saveHeldTables() override { frame_.saveHeldTables(); }

  VirtualAuxPorts& virtualAux() { return virtualAux_; }

 private:
  // The trigger's mask and go word in one exchange, with the changed mux
  // registers behind them when `withMux`.
  bool writeTrigger(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock, uint32_t goAddress,
                    uint32_t go, bool& goTaken, bool withMux);
  // A take once virtual AUX ports are resolved: onto a PiP through the
  // multiviewer, else onto the frame's crosspoints.
  int applySdiCrosspoint(const PortAddress& output, const PortAddress& input);

  frame::ZorvixFrame& frame_;
  ZorvixQSLIDirect* const link_;
  ZorvixFrameControlInterface* const frameControl_;
  const mixer::Mixer* const mixer_;
  VirtualAuxPorts virtualAux_;
  multiviewer::Multiviewer* mv_ = nullptr;
};

}  // namespace zorvix::router
