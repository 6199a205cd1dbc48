/*
 * Holds the frame's shared state and hands work to the boards in its slots. applyVariant has to
 * come first: it sizes the crosspoint tables and fills the slot and lane maps that the lookups and
 * board calls rely on. Calls by slot name resolve to a slot, then to a board, and give a neutral
 * result when either is missing. The routing maps share one mutex, and their getters return
 * copies. The start-up thread writes the mixer settings, starts board polling, waits for the
 * boards and then applies the NMOS configuration, with pauses that a stop request cuts short.
 */
#include "zorvixrouter/frame/ZorvixFrame.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "zorvixrouter/boards/FrameSlotNames.h"
#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::frame {

// Audio starts out unrouted, while the SDI tables stay empty until applyVariant gives them a size.
ZorvixFrame::ZorvixFrame(FrameParts parts, FrameSettings settings)
    : parts_(std::move(parts)), settings_(settings) {
  audioShadow_.fill(kAudioUnrouted);
}

ZorvixFrame::~ZorvixFrame() { stopStartupThread(); }

// Keeps the pointer rather than a copy, so the variant must outlive the frame. Null is refused and
// leaves the present state alone. A valid variant rebuilds all maps and clears all routes,
// triggers and shadow words.
bool ZorvixFrame::applyVariant(const router::FrameVariant* variant) {
  if (!variant) return false;
  variant_ = variant;
  slotNames_ = boards::slotNameTableOf(*variant);
  laneOfSlot_.clear();
  slotOfLane_.clear();
  slotIndexOfLane_.clear();
  laneOfSlotIndex_.clear();
  for (int n = 0; n <= variant->maxSlotNumber; ++n) {
    const int lane = variant->laneOfSlot(n);
    if (lane < 0) continue;
    laneOfSlot_[n] = lane;
    slotOfLane_[lane] = n;
    // Slot 0 may have a lane but gets no zero-based index. Slot 3 on lane 5 is stored as slot 3,
    // lane 5 and index 2.
    if (n >= 1) {
      slotIndexOfLane_[lane] = n - 1;
      laneOfSlotIndex_[n - 1] = lane;
    }
  }
  // Each table is at least as long as the output count, whatever the variant says about its
  // entries. setSDIXpt and the status dump index by output and depend on this.
  sdiXpt_.assign(std::max(variant->currentInputEntries, variant->sdiOutputCount), kUnrouted);
  triggers_.assign(std::max(variant->triggerEntries, variant->sdiOutputCount), 0);
  sdiShadow_.assign(std::max(variant->hardwareWordEntries, variant->sdiXptWordCount), 0);
  return true;
}

// Adds to the maps without clearing them, so callers should pass empty ones. Indexes count from 0
// and numbers from 1: the third slot name gets index 2 and number 3.
void ZorvixFrame::buildSlotTables(std::map<int, std::string>& indexToName, std::map<std::string, int>& nameToIndex,
                                  std::map<int, std::string>& numberToName,
                                  std::map<std::string, int>& nameToNumber,
                                  std::map<int, std::string>& fanNames) const {
  if (!variant_) return;
  for (size_t i = 0; i < variant_->slotNames.size(); ++i) {
    const std::string& name = variant_->slotNames[i];
    indexToName[int(i)] = name;
    nameToIndex[name] = int(i);
    numberToName[int(i) + 1] = name;
    nameToNumber[name] = int(i) + 1;
  }
  for (size_t i = 0; i < variant_->fanNames.size(); ++i) fanNames[int(i)] = variant_->fanNames[i];
}

// ---- tables -------------------------------------------------------------------

int ZorvixFrame::getLaneForSlot(int slot) const {
  auto it = laneOfSlot_.find(slot);
  return it == laneOfSlot_.end() ? -1 : it->second;
}

// An unknown lane gives 0, whereas an unknown slot gives lane -1 above. Lane 0 is accepted by
// applyVariant, so it could not stand for "none".
int ZorvixFrame::getSlotForLane(int lane) const {
  auto it = slotOfLane_.find(lane);
  return it == slotOfLane_.end() ? 0 : it->second;
}

// The frame keeps ownership. The pointer is good only while the board stays in boards_, and it is
// null for an empty slot.
boards::ZorvixIOB* ZorvixFrame::getBoard(int slot) const {
  auto it = boards_.find(slot);
  return it == boards_.end() ? nullptr : it->second.get();
}

// Slots with boards are looked up from 1, so a name that resolves to 0 or below counts as unknown.
boards::ZorvixIOB* ZorvixFrame::getBoardByName(const std::string& slotName) const {
  const int slot = slotNames_.findSlotIndex(slotName);
  return slot > 0 ? getBoard(slot) : nullptr;
}

int ZorvixFrame::getBoardTypeByName(const std::string& slotName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getBoardType() : 0;
}

// An empty slot reports 3 heads rather than 0, so a caller cannot use this to tell whether a board
// is fitted.
int ZorvixFrame::getHeadCount(int slot) const {
  boards::ZorvixIOB* board = getBoard(slot);
  return board ? int(board->getHeadCount()) : 3;
}

bool ZorvixFrame::isStreamBoard(int slot) const {
  boards::ZorvixIOB* board = getBoard(slot);
  return board && board->isStreamBoard();
}

// A positive count from the frame control wins over the variant's highest slot. AUX crosspoint
// numbers start after all the slots' ports, so a change in this count moves them.
int ZorvixFrame::getSlotCount() const {
  if (parts_.frameControl && parts_.frameControl->frameSlots() > 0) return parts_.frameControl->frameSlots();
  return getMaxSlotNumber();
}

// This and the lookups below return -1, a count of 0 or an empty name when the slot has no board.
int ZorvixFrame::getOutputPortIndex(const std::string& slotName, const std::string& portName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getOutputPortIndex(portName) : -1;
}
int ZorvixFrame::getOutputPortDevice(const std::string& slotName, const std::string& portName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getOutputPortDevice(portName) : -1;
}
int ZorvixFrame::getInputPortIndex(const std::string& slotName, const std::string& portName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getInputPortIndex(portName) : -1;
}
int ZorvixFrame::getInputPortDevice(const std::string& slotName, const std::string& portName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getInputPortDevice(portName) : -1;
}
int ZorvixFrame::getInputPortCount(const std::string& slotName, int device) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getInputPortCount(device) : 0;
}
std::string ZorvixFrame::getInputPortName(const std::string& slotName, int device, int index) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getInputPortName(device, index) : std::string();
}
std::string ZorvixFrame::getOutputPortName(const std::string& slotName, int device, int index) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  return board ? board->getOutputPortName(device, index) : std::string();
}
bool ZorvixFrame::getPortFPGAAddress(const std::string& slotName, const std::string& portName, int& device,
                                     int& index) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  // With no board in the slot, `device` and `index` are not written, so they mean something only
  // when this returns true.
  return board && board->getPortFPGAAddress(portName, device, index);
}

int ZorvixFrame::getPortLineSyncDiff(const std::string& slotName, const std::string& portName) const {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  if (!board) return 0;
  if (parts_.description && parts_.description->isAuxPortMadi(slotName, portName)) return 0;
  // Splits a name such as "out[5]" into the type "out" and the number 5. The width of 63 leaves
  // room for the terminator, and a name without a bracketed number gives a difference of 0.
  char type[64] = {};
  int n = 0;
  if (std::sscanf(portName.c_str(), "%63[^[][%d]", type, &n) != 2) return 0;
  return board->getLineSyncTimeDiff(n, portName);
}

void ZorvixFrame::applyPortTpgColor(const boards::DescriptionChange& change) {
  if (boards::ZorvixIOB* board = getBoardByName(change.slot)) board->applyPortTpg(change);
}

// Reverses the rule of setSDIXpt: an unrouted output reads as kDisconnect when the frame is too
// small to have an input of that number, and as kUnrouted otherwise.
uint16_t ZorvixFrame::getSDIXpt(int output) const {
  if (output < 0 || uint32_t(output) >= getSDIOutputCount()) return kUnrouted;
  const uint16_t input = sdiXpt_[size_t(output)];
  if (input == kUnrouted && getSDIInputCount() <= kDisconnect) return kDisconnect;
  return input;
}

uint8_t ZorvixFrame::getSDITrigger(int output) const {
  return output >= 0 && size_t(output) < triggers_.size() ? triggers_[size_t(output)] : 0;
}

uint32_t ZorvixFrame::getAudioXptWord(int output) const {
  return output >= 0 && uint32_t(output) < kAudioShadowWords ? audioShadow_[size_t(output)] : kAudioUnrouted;
}

// The swap and the comparison use one atomic exchange, so when two threads set the same new port
// only one of them sees a change.
bool ZorvixFrame::setEmberPort(uint32_t value) {
  return emberPort_.exchange(value) != value;
}

int ZorvixFrame::loadEmberSettings(const cJSON* json) {
  const cJSON* port = cJSON_GetObjectItemCaseSensitive(json, "emberport");
  // A port number from the file, never a conversion of just any number.
  if (cJSON_IsNumber(port) && port->valuedouble >= 0 && port->valuedouble <= 65535) {
    // A fraction is cut off, so 9000.5 becomes 9000. A missing or unsuitable value leaves the
    // current port in place, and the result is 0 either way.
    emberPort_ = uint32_t(port->valuedouble);
  }
  return 0;
}

// The caller owns the returned object and has to free it with cJSON_Delete.
cJSON* ZorvixFrame::emberSettingsToJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddNumberToObject(json, "emberport", emberPort_.load());
  return json;
}

// Finds a port's place in the meter table, which has 192 entries per lane, lane 1 first. Returns
// -1 for an unknown slot, a lane below 1, or a channel or port out of range.
int ZorvixFrame::getAudioMeterIndex(const boards::PortAddress& port, bool pair) const {
  const int lane = port.slot > 0 ? getLaneForSlot(port.slot) : -1;
  if (lane < 1 || port.channel < 1 || port.channel > boards::getPortChannelCount(port)) return -1;
  // Channels 1 and 2 share pair 0, channels 3 and 4 pair 1, and so on.
  const int c = pair ? (port.channel - 1) / 2 : port.channel;
  const int base = 192 * (lane - 1) + c;
  // Ports run backwards in steps of 8, with port 16 at offset 0 and port 1 at 120; AUXB follows at
  // 128 and AUXA at 160. For lane 2, in[3], channel 5 as a pair, this is 192 + 2 + 128 - 24 = 298.
  if (!std::strcmp(port.type, "out") || !std::strcmp(port.type, "in"))
    return port.index >= 1 && port.index <= 16 ? base + 128 - 8 * port.index : -1;
  if (!std::strncmp(port.type, "AUXA-", 5)) return base + 160;
  if (!std::strncmp(port.type, "AUXB-", 5)) return base + 128;
  return -1;
}

// ---- maps ---------------------------------------------------------------------

std::string ZorvixFrame::getPortSource(const std::string& path) const {
  // The source is copied out under the lock, because a reference could be changed by another
  // thread once the lock is gone. An empty result can mean no entry or an empty source;
  // hasPortSource tells them apart.
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = portSource_.find(path);
  return it == portSource_.end() ? std::string() : it->second;
}
void ZorvixFrame::setPortSource(const std::string& path, const std::string& source) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  portSource_[path] = source;
}
bool ZorvixFrame::hasPortSource(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return portSource_.count(path) != 0;
}
std::vector<std::string> ZorvixFrame::portSourcePaths(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  std::vector<std::string> paths;
  // The map is sorted, so all paths with the prefix stand together from lower_bound on and the
  // loop can stop at the first mismatch. An empty prefix returns every path.
  for (auto it = portSource_.lower_bound(prefix); it != portSource_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it)
    paths.push_back(it->first);
  return paths;
}
void ZorvixFrame::forgetPortSource(const std::string& path) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  portSource_.erase(path);
}

// Keeps two maps in step: source to its outputs, and output to its one source. Both change under a
// single lock, so no reader sees only half of a link.
void ZorvixFrame::linkVpauxOutput(const std::string& source, const std::string& output) {
  if (source.empty() || output.empty()) return;
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto old = vpauxSource_.find(output);
  // An output has at most one source, so linking it elsewhere moves it. If X was the only output
  // of A, linking X to B removes A's entry altogether.
  if (old != vpauxSource_.end() && old->second != source) {
    auto set = vpauxOutputs_.find(old->second);
    if (set != vpauxOutputs_.end()) {
      set->second.erase(output);
      if (set->second.empty()) vpauxOutputs_.erase(set);
    }
  }
  vpauxOutputs_[source].insert(output);
  vpauxSource_[output] = source;
}
// Expects the pair as it is currently linked, since it removes the output from both maps.
void ZorvixFrame::unlinkVpauxOutput(const std::string& source, const std::string& output) {
  if (source.empty() || output.empty()) return;
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto set = vpauxOutputs_.find(source);
  if (set != vpauxOutputs_.end()) {
    set->second.erase(output);
    // Empty sets are removed because hasVpauxOutputs only checks whether the source has an entry.
    if (set->second.empty()) vpauxOutputs_.erase(set);
  }
  vpauxSource_.erase(output);
}
std::set<std::string> ZorvixFrame::getVpauxOutputs(const std::string& source) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = vpauxOutputs_.find(source);
  return it == vpauxOutputs_.end() ? std::set<std::string>() : it->second;
}
std::string ZorvixFrame::getVpauxOutputSource(const std::string& output) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = vpauxSource_.find(output);
  return it == vpauxSource_.end() ? std::string() : it->second;
}
bool ZorvixFrame::hasVpauxOutputs(const std::string& source) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return vpauxOutputs_.count(source) != 0;
}
bool ZorvixFrame::hasVpauxOutputSource(const std::string& output) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return vpauxSource_.count(output) != 0;
}
std::map<std::string, std::set<std::string>> ZorvixFrame::getAllVpauxOutputs() const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  // Returns a full copy, a snapshot that later links do not change.
  return vpauxOutputs_;
}
// Reads the virtual output map, which is separate from the link maps above; linkVpauxOutput does
// not affect it.
std::string ZorvixFrame::getVpauxSource(const std::string& virtualOutput) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = virtualOutputSource_.find(virtualOutput);
  return it == virtualOutputSource_.end() ? std::string() : it->second;
}
void ZorvixFrame::setVpauxSource(const std::string& virtualOutput, const std::string& input) {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  virtualOutputSource_[virtualOutput] = input;
}
// An unknown path reads as disabled. hasMuxState tells that apart from a mux that was stored as
// off.
bool ZorvixFrame::isMuxEnabled(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  auto it = muxState_.find(path);
  return it != muxState_.end() && it->second;
}
bool ZorvixFrame::hasMuxState(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mapsMutex_);
  return muxState_.count(path) != 0;
}

// ---- description updates -------------------------------------------------------

bool ZorvixFrame::readLinkWord(int lane, int device, int block, int address, uint32_t& value, int attempts) {
  value = 0;
  if (!parts_.link) return false;
  for (int a = 0; a < attempts; ++a) {
    // The pause falls only between attempts, so three attempts wait at most twice. It blocks the
    // calling thread and is not cut short by a stop request.
    if (a > 0) std::this_thread::sleep_for(settings_.linkRetryPause);
    if (parts_.link->qsliGet(uint8_t(lane), uint8_t(device), uint16_t(block), uint32_t(address), &value, 1) == 0)
      return true;
  }
  // Cleared again in case a failed read wrote something, so a false result always comes with 0.
  value = 0;
  return false;
}

// Empty slots are published as "NA" so that a removed board does not keep its old revision.
void ZorvixFrame::publishBoardRevisions() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  if (parts_.frameControl) info->setFrameTypeName(parts_.frameControl->frameId());
  for (int slot = 1; slot <= getSlotCount(); ++slot) {
    boards::ZorvixIOB* board = getBoard(slot);
    info->setSlotSoftware(slotNames_.getSlotNameOrUnknown(slot),
                          board ? std::to_string(board->getRevision()) : std::string("NA"));
  }
}

void ZorvixFrame::updateBoardTemperatures() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  std::vector<int>& temps = info->temperatures();
  for (int slot = 1; slot <= getSlotCount(); ++slot) {
    boards::ZorvixIOB* board = getBoard(slot);
    const int value = board ? board->getTemperature(getLaneForSlot(slot)) : 0;
    // The description's list may be shorter than the slot count, so slots beyond it are skipped;
    // the list is never grown here. Empty slots are set to 0.
    if (size_t(slot - 1) < temps.size() && temps[size_t(slot - 1)] != value) temps[size_t(slot - 1)] = value;
  }
}

void ZorvixFrame::updateAuxCardPresence() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  // The list is rebuilt from nothing, as entries are added below for every slot.
  info->clearAudioInfo();
  for (int slot = 1; slot <= getSlotCount(); ++slot) {
    uint32_t status = 0;
    if (hasBoard(slot)) {
      uint32_t word = 0;
      // A failed read leaves the status at 0, so both cards of the slot are reported as absent.
      if (readLinkWord(getLaneForSlot(slot), 0, 22, 2, word, settings_.linkReadAttempts)) status = word >> 8 & 0xFF;
    }
    const std::string name = slotNames_.getSlotNameOrUnknown(slot);
    // After the shift by 8, bit 5 is AUXA and bit 4 is AUXB: a register word of 0x2000 reports
    // AUXA present and AUXB absent.
    info->addAudioInfo(name + ".AUXA", int(status >> 5 & 1));
    info->addAudioInfo(name + ".AUXB", int(status >> 4 & 1));
  }
}

bool ZorvixFrame::isPortAsyncAudio(const boards::PortAddress& port) const {
  if (!parts_.description) return false;
  char name[96];
  std::snprintf(name, sizeof name, "%s[%d]", port.type, port.index);
  // Only a positive value turns this on, so 0 and negative results both mean no.
  return parts_.description->getPortIntParam(slotNames_.getSlotNameOrUnknown(port.slot), name, "async_audio") > 0;
}

// ---- board fan-out ---------------------------------------------------------------

void ZorvixFrame::scanAllBoardsSignals(bool enabled, int notify) {
  // This and the three scans below do nothing when disabled; `notify` is passed to the boards
  // unchanged.
  if (!enabled) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.scanSignals(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot), notify);
  });
}
void ZorvixFrame::scanAllBoardsAudio(bool enabled, int notify) {
  if (!enabled) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.scanAudio(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot), notify);
  });
}
void ZorvixFrame::scanAllBoardsSignalMedic(bool enabled, int notify) {
  if (!enabled) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.scanSignalMedic(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot), notify);
  });
}
void ZorvixFrame::scanAllLineSyncLock(bool enabled, int notify) {
  if (!enabled) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.scanLineSyncLock(notify, slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::applyPortLineSync() {
  std::printf("ZorvixFrame::applyPortLineSync()\n");
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.applyAllPortsLineSync(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::applyListedPortsLineSync() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.applyListedPortsLineSync(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::applyAllGearbox() {
  forEachBoard(
      [&](int slot, boards::ZorvixIOB& b) { b.applyGearbox(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot)); });
}
void ZorvixFrame::applyAllFramesyncLos() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.applyFramesyncLos(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::applyAllFramesyncDelay() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.applyFramesyncDelay(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::applyAllTestPatterns() {
  forEachBoard([](int, boards::ZorvixIOB& b) { b.applyTestPatterns(); });
}
void ZorvixFrame::configureAllBoardsMadiAux(bool initial) {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.configureMadiAux(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot), initial);
  });
}
void ZorvixFrame::setAllBoardsMadiAux(bool enable) {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.setMadiAux(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot), enable);
  });
}
void ZorvixFrame::applyAllAuxCardEnables() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.applyAuxCardEnables(slotNames_.getSlotNameOrUnknown(slot), getLaneForSlot(slot));
  });
}
void ZorvixFrame::enableAllAuxOutputs() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) { b.enableAllAuxOutputs(getLaneForSlot(slot)); });
}
void ZorvixFrame::applyAllAudioMux() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) { b.applyAudioMux(getLaneForSlot(slot)); });
}
void ZorvixFrame::restoreAllAudioMux() {
  if (parts_.sram)
    forEachBoard([&](int slot, boards::ZorvixIOB& b) {
      // While saves are held, the board is told not to save, and its slot is noted so that
      // saveHeldTables can save the mux later.
      b.flushAudioMux(getLaneForSlot(slot), *parts_.sram, !holdSaves_);
      if (holdSaves_) heldMuxSlots_.insert(slot);
    });
  std::fflush(stdout);
}
// Gathers the writes of all boards for the caller to send. `values` is a deque because adding at
// its end does not move existing elements, so writes may point into it. It has to stay alive until
// the writes are sent.
void ZorvixFrame::appendAllAudioMuxWrites(std::deque<uint32_t>& values,
                                          std::vector<qsliq::Frontend::Write>& writes) {
  if (!parts_.sram) return;
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    b.appendAudioMuxWrites(getLaneForSlot(slot), *parts_.sram, !holdSaves_, values, writes);
    if (holdSaves_) heldMuxSlots_.insert(slot);
  });
}
void ZorvixFrame::audioMuxWritten() {
  // Uses the same test as appendAllAudioMuxWrites: without SRAM no writes were gathered, so the
  // boards have nothing to be told.
  if (!parts_.sram) return;
  forEachBoard([](int, boards::ZorvixIOB& b) { b.audioMuxWritten(); });
}
void ZorvixFrame::updateAllCableDrivers() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) { b.updateSDICableDrivers(getLaneForSlot(slot)); });
}
void ZorvixFrame::restoreAllAudioDelays() {
  forEachBoard([](int, boards::ZorvixIOB& b) { b.restoreAudioDelays(); });
}
void ZorvixFrame::readAllDeviceRevisions() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) { b.readDeviceRevisions(getLaneForSlot(slot)); });
}
void ZorvixFrame::readAllFpgaVersions() {
  forEachBoard([&](int slot, boards::ZorvixIOB& b) { b.readFpgaVersions(getLaneForSlot(slot)); });
}
// With no boards this is true, while allBoardsReady below is false. An empty frame therefore has
// no version conflict but is not ready either.
bool ZorvixFrame::allBoardVersionsMatch(int value) const {
  for (const auto& [slot, board] : boards_)
    if (!board->versionsMatch(value)) return false;
  return true;
}
bool ZorvixFrame::allBoardsReady() const {
  if (boards_.empty()) return false;
  for (const auto& [slot, board] : boards_)
    if (!board->isReady()) return false;
  return true;
}

// Enables every device of every board, either by one write for the whole frame or by one write per
// device.
void ZorvixFrame::enableBoardDevices() {
  if (!parts_.link) return;
  const int id = parts_.frameControl ? parts_.frameControl->frameId() : 0;
  if (id == router::kFR1 || id == router::kNS1 || id == router::kFR2 || id == router::kNS2) {
    uint32_t word = 0;
    // On these four frame types, bit 0 of this register selects the single write. It is tried
    // once, and a failed read falls through to the loop, which works without it.
    if (readLinkWord(1, 1, 0, 2, word, 1) && (word & 1u)) {
      parts_.link->qsliSet(0, 0, 300, 1, 1);
      return;
    }
  }
  forEachBoard([&](int slot, boards::ZorvixIOB& b) {
    for (int device = 0; device < b.getDeviceCount(); ++device)
      parts_.link->qsliSet(uint8_t(getLaneForSlot(slot)), uint8_t(device), 0, 13, 1);
  });
}

// ---- start-up thread ----------------------------------------------------------------

bool ZorvixFrame::waitOrStop(std::chrono::milliseconds pause) {
  // Returns true when the pause ran out and false when a stop was asked for. The predicate covers
  // spurious wake-ups, and a stop requested before the wait returns at once.
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopCv_.wait_for(lock, pause, [this] { return stop_; });
}

// Asks the thread to stop but does not wait for it. Whoever runs startupThread has to join it
// before the frame's members are destroyed.
void ZorvixFrame::stopStartupThread() {
  {
    // Setting the flag under the mutex keeps the wake-up from slipping between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = true;
  }
  stopCv_.notify_all();
}

// Runs on its own thread and returns early on a stop request. Nothing here resets stop_, so once
// stopped it gives up at its first wait.
void ZorvixFrame::startupThread() {
  if (parts_.mixer) parts_.mixer->writeSettingsToHW();
  forEachBoard([](int, boards::ZorvixIOB& b) { b.startPolling(); });
  bool ready = false;
  // Waits at most readyAttempts times readyPause. Running out of attempts is not an error: the
  // configuration is then applied to the boards that are ready.
  for (int attempt = 0; attempt < settings_.readyAttempts; ++attempt) {
    if (allBoardsReady()) {
      ready = true;
      break;
    }
    boards::logTagged("NMOS", "Frame is not ready to apply full NMOS config. waiting.");
    if (!waitOrStop(settings_.readyPause)) return;
  }
  // The loop ends with a pause, so this last check catches boards that became ready during it.
  if (!ready) ready = allBoardsReady();
  // Repeats without limit until the configuration is applied or a stop is requested.
  while (!applyNmosConfig()) {
    boards::logTagged("NMOS", "Failure initializing the first SOC with Zorvix-IP. will try again in 10s.");
    if (!waitOrStop(settings_.nmosRetryPause)) return;
  }
  // If all boards were ready beforehand, the thread is finished. Otherwise it goes on polling the
  // units until it is stopped, even if they all become ready later.
  if (ready) return;
  boards::logTagged("NMOS",
            "Not all units are ready. the system has been initialized with the ones that are ready. keep monitoring "
            "for updates.");
  while (waitOrStop(settings_.nmosPollPeriod)) pollNmosUnits();
}

}  // namespace zorvix::frame
