#include "zorvixrouter/manager/RouterFrameAdapter.h"

namespace zorvix::router {

int RouterFrameAdapter::sdiTake(const PortAddress& output, const PortAddress& input) {
  return virtualAux_.handleSDIPortSwitch(output, input);
}

int RouterFrameAdapter::applySdiCrosspoint(const PortAddress& output, const PortAddress& input) {
  if (frame_.handleSDIXptSwitch(frame::HeadOutputs{}, output, input, 0)) return 1;
  return routeSdiToMvPip(output, input);
}

bool RouterFrameAdapter::audioTake(const PortAddress& output, const PortAddress& input,
                                   const std::string& passthrough) {
  return frame_.handleAudioSwitch(output, input, passthrough);
}

void RouterFrameAdapter::finishFlush() {
  frame_.restoreAllAudioMux();
  frame_.updateAllCableDrivers();
  frame_.clearPendingAudioFlagResets();
}

bool RouterFrameAdapter::readRegister(uint16_t block, uint32_t address, uint32_t& value) {
  return link_ != nullptr && link_->qsliGet(0, 0, block, address, &value, 1) == 0;
}

bool RouterFrameAdapter::writeRegister(uint16_t block, uint32_t address, uint32_t value) {
  return link_ != nullptr && link_->qsliSet(0, 0, block, address, value) == 1;
}

IRouterFrame::MixerPools RouterFrameAdapter::mixerPools() const {
  MixerPools pools;
  if (mixer_ == nullptr) return pools;
  pools.units = mixer::kUnits;
  mixer::Mixer::getResourceCounts(pools.inputs, pools.outputs, pools.third);
  return pools;
}

}  // namespace zorvix::router
