/*
 * Connects the switch engine's frame interface to the frame model, with a multiviewer, a mixer and
 * a register link as optional parts. An SDI take goes through the virtual AUX ports first and
 * returns through applySdiCrosspoint, which picks the multiviewer or the frame. The combined calls
 * put a register read or several writes into one exchange and report each part on its own, so the
 * caller can tell how far it got. Where an optional part is absent, the calls that need it give
 * false or an empty result.
 */
#include "zorvixrouter/manager/RouterFrameAdapter.h"

#include <deque>
#include <vector>

namespace zorvix::router {

namespace {
// A PiP of a head ("head2-pip") or a system PiP (slot 0 "pip").
bool isPipPort(const PortAddress& port) {
  const std::string type = port.type;
  // "head2-pip" has nine characters: "head", one character at index 4, and "-pip" from index 5.
  // The length is tested first, so substr(5) never starts past the end.
  return (port.slot == 0 && type == "pip") || (type.size() == 9 && type.rfind("head", 0) == 0 && type.substr(5) == "-pip");
}
}  // namespace

int RouterFrameAdapter::sdiTake(const PortAddress& output, const PortAddress& input) {
  return virtualAux_.handleSDIPortSwitch(output, input);
}

int RouterFrameAdapter::applySdiCrosspoint(const PortAddress& output, const PortAddress& input) {
  // The multiviewer's own result is passed on unchanged here, while the frame's answer below is
  // reduced to 1 or 0.
  if (mv_ && isPipPort(output)) return mv_->routeSdiToMvPip(output, input);
  static const frame::HeadOutputs kNone;
  return frame_.handleSDIXptSwitch(mv_ ? mv_->headOutputTexts() : kNone, output, input, 0) ? 1 : 0;
}

bool RouterFrameAdapter::audioTake(const PortAddress& output, const PortAddress& input,
                                   const std::string& passthrough) {
  return frame_.handleAudioSwitch(output, input, passthrough);
}

void RouterFrameAdapter::finishFlush() {
  frame_.restoreAllAudioMux();
  if (mv_) mv_->cache().flushIfChanged();
  frame_.updateAllCableDrivers();
  frame_.clearPendingAudioFlagResets();
}

bool RouterFrameAdapter::updateSDIXptsAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value,
                                              bool& read) {
  frame::ZorvixFrame::RegisterLook look;
  look.block = block;
  look.address = address;
  // `look` carries the register to read into the write and brings its value back. When the read
  // did not happen `value` keeps what the caller had in it, so `read` must be tested before
  // `value` is used.
  const bool written = frame_.writeSDIXpts(mask, &look);
  read = look.read;
  if (read) value = look.value;
  return written;
}

bool RouterFrameAdapter::writeTablesAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value,
                                            bool& read) {
  frame::ZorvixFrame::RegisterLook look;
  look.block = block;
  look.address = address;
  const bool written = frame_.writeTables(mask, &look);
  read = look.read;
  if (read) value = look.value;
  return written;
}

bool RouterFrameAdapter::writeTriggerAndGo(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask,
                                           uint16_t goBlock, uint32_t goAddress, uint32_t go, bool& goTaken) {
  return writeTrigger(maskBlock, maskAddress, mask, goBlock, goAddress, go, goTaken, false);
}

bool RouterFrameAdapter::writeTriggerGoAndMux(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask,
                                              uint16_t goBlock, uint32_t goAddress, uint32_t go, bool& goTaken) {
  return writeTrigger(maskBlock, maskAddress, mask, goBlock, goAddress, go, goTaken, true);
}

bool RouterFrameAdapter::writeTrigger(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                                      uint32_t goAddress, uint32_t go, bool& goTaken, bool withMux) {
  // Cleared before the link check, so a caller without a link never sees an old true.
  goTaken = false;
  if (link_ == nullptr) return false;
  // The list stops at the first transfer that fails: the go word goes only
  // behind a mask that was taken, and the mux registers, which follow the go
  // word as they follow the flush's trigger, only behind a trigger that
  // went; otherwise they stay pending.
  std::deque<uint32_t> values;
  std::vector<qsliq::Frontend::Write> list = {{0, 0, maskBlock, maskAddress, &mask, 1},
                                              {0, 0, goBlock, goAddress, &go, 1}};
  // The list holds pointers to the words, not the words. A deque leaves its elements in place when
  // it grows at the end, so pointers to them stay valid until the transfer; a growing vector would
  // move them.
  if (withMux) frame_.appendAllAudioMuxWrites(values, list);
  std::vector<int> results(list.size(), 0);
  link_->qsliTransferList(list.data(), list.size(), results.data(), true);
  goTaken = results[1] == 0;
  if (withMux && results[0] == 0 && goTaken) frame_.audioMuxWritten();
  // The return value speaks for the mask alone: true with `goTaken` false means that the mask was
  // taken but the go word was not.
  return results[0] == 0;
}

bool RouterFrameAdapter::readRegister(uint16_t block, uint32_t address, uint32_t& value) {
  // qsliGet reports success as 0 and qsliSet, below, as 1; both become true here.
  return link_ != nullptr && link_->qsliGet(0, 0, block, address, &value, 1) == 0;
}

bool RouterFrameAdapter::writeRegister(uint16_t block, uint32_t address, uint32_t value) {
  return link_ != nullptr && link_->qsliSet(0, 0, block, address, value) == 1;
}

bool RouterFrameAdapter::meterTake(const PortAddress& output, const PortAddress& input) {
  return mv_ && mv_->switchMeterPort(output, input) != 0;
}

bool RouterFrameAdapter::layoutTake(const PortAddress& output, const PortAddress& input) {
  return mv_ && mv_->requestLayoutChange(output, input) != 0;
}

std::vector<IRouterFrame::Layout> RouterFrameAdapter::reloadLayouts() {
  std::vector<Layout> layouts;
  if (!mv_) return layouts;
  mv_->loadSystemPips();
  mv_->loadLayoutFiles();
  // Read only after both loads, so the list shows the reloaded names. The map is keyed by id,
  // whereas Layout takes the name first.
  for (const auto& [id, name] : mv_->layoutNames) layouts.push_back(Layout{name, id});
  return layouts;
}

IRouterFrame::MixerPools RouterFrameAdapter::mixerPools() const {
  MixerPools pools;
  if (mixer_ == nullptr) return pools;
  pools.units = mixer::kUnits;
  // The counts come from a static function; `mixer_` only decides whether there are pools at all.
  mixer::Mixer::getResourceCounts(pools.inputs, pools.outputs, pools.third);
  return pools;
}

}  // namespace zorvix::router
