// The description built from what the frame reports, and the slot list kept
// in step with the boards.
#include <cstdio>

#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

namespace zorvix::deviceinfo {

namespace {

std::string slotName(int number) { return "slot" + std::to_string(number); }

}  // namespace

void DeviceInfo::setFrameTypeName(int id) {
  const char* name = "Unknown";
  switch (id) {
    case router::kFR1: name = "Zorvix-FR1"; break;
    case router::kFR2: name = "Zorvix-FR2"; break;
    case router::kFR5: name = "Zorvix-FR5"; break;
    case router::kNS1: name = "Zorvix-NS1"; break;
    case router::kNS2: name = "Zorvix-NS2"; break;
    case router::kFR12: name = "Zorvix-FR12"; break;
    default: break;
  }
  auto guard = lock();
  type_ = name;
}

// Gives each named slot of the frame fresh AUXA and AUXB cards of type "None", so types configured
// earlier are dropped. Without a frame control the list ends up empty.
void DeviceInfo::resetAuxInfo() {
  auto guard = lock();
  tables_.aux.slots.clear();
  const int slots = frameControl_ ? frameControl_->frameSlots() : 0;
  for (const auto& [number, name] : tables_.slotNames().namesByNumber()) {
    if (number >= 1 && number <= slots) tables_.aux.slots.emplace_back(name);
  }
}

// loadDetectedHardware() calls this while holding the lock, so lock() has to allow the same thread
// to take it again. The same goes for buildSlotList().
void DeviceInfo::loadFans() {
  auto guard = lock();
  fans_.clear();
  if (!frameControl_) return;
  const int count = frameControl_->getFanCount();
  for (int n = 0; n < count; ++n) {
    Fan fan;
    const auto name = fanNames_.find(n);
    // A fan without an entry in the name table still gets a record, so the position in fans_ stays
    // the fan index.
    if (name != fanNames_.end()) fan.name = name->second;
    fan.state = frameControl_->getFanPresent(n);
    fan.fasterThanMinSpeed = frameControl_->isFanFasterThanMin(n);
    fans_.push_back(fan);
  }
}

// Replaces the recorded hardware state step by step under the description lock. The references are
// stored first, because the triggers take their detected formats from syncFormat().
// referenceMutex_ and triggerMutex_ are taken inside the description lock, one after the other,
// and held only for the store.
void DeviceInfo::loadDetectedHardware(const std::array<uint32_t, 4>& triggerWords) {
  auto guard = lock();
  const bool fiveRu = isFiveRu();
  std::vector<Sync> references;
  if (frameControl_) {
    // A five-RU frame records inputs 0 and 1. Other frames record input 1 alone, which then sits
    // at index 0 of syncs_.
    for (int input = fiveRu ? 0 : 1; input < 2; ++input) {
      Sync sync;
      sync.state = frameControl_->refLocked(input) ? 1 : 0;
      sync.format = frameControl_->refFormat(input);
      references.push_back(sync);
    }
  }
  {
    std::lock_guard<std::mutex> lockReferences(referenceMutex_);
    syncs_ = references;
  }

  // Decoded and their reference formats read before the trigger lock.
  const uint32_t reference0Format = syncFormat(0);
  std::vector<Trigger> triggers;
  for (uint32_t word : triggerWords) {
    Trigger trigger;
    if (word != 0) {
      trigger = Trigger::fromWord(word, fiveRu);
      // On a five-RU frame the trigger's own reference decides the format; elsewhere the single
      // entry 0 serves all triggers.
      trigger.detected = fiveRu ? syncFormat(static_cast<int>(trigger.ref)) : reference0Format;
    } else {
      // A zero word still yields an entry, so triggers_ holds four in the order of the words.
      trigger.ref = fiveRu ? 0 : 1;
      trigger.detected = reference0Format;
    }
    triggers.push_back(trigger);
  }
  {
    std::lock_guard<std::mutex> lockTriggers(triggerMutex_);
    triggers_ = std::move(triggers);
  }

  USB usb;
  usb.type = 1;
  usb.state = 1;
  usb_.assign(1, usb);

  psus_.clear();
  // Four entries whatever the frame has; an absent supply, or no frame control, gives state 0.
  for (int n = 0; n < 4; ++n) {
    PSU psu;
    psu.state = frameControl_ && frameControl_->psuPresent(n) ? 1 : 0;
    psus_.push_back(psu);
  }

  loadFans();

  alarms_.clear();
  for (uint32_t type : {14u, 17u, 11u, 1u, 16u, 15u}) alarms_.emplace_back(type, 2, 0);
  static const uint32_t kFanAlarms[6] = {7, 8, 9, 10, 18, 19};
  const int fanPositions = fiveRu ? 5 : frameControl_ ? frameControl_->getFanCount() : 0;
  int fanEntries = 0;
  for (; fanEntries < fanPositions && fanEntries < 6; ++fanEntries) alarms_.emplace_back(kFanAlarms[fanEntries], 2, 0);
  // Fills the fan part up to seven entries with type 0, so the list has 6 + 7 = 13 entries on
  // every frame. Three fans give types 7, 8 and 9, then four zeros.
  for (; fanEntries < 7; ++fanEntries) alarms_.emplace_back(0, 2, 0);

  tables_.resetSfpInfo();
  buildSlotList();
  tables_.resetSlotReferences();
}

// Appends to tables_.slots without clearing it, so records already there stay in front of the new
// ones.
void DeviceInfo::buildSlotList() {
  auto guard = lock();
  const int count = frameControl_ ? frameControl_->frameSlots() : 0;
  const int id = frameId();
  const auto addSlot = [&](const std::string& name, int number, const char* boardType) {
    boards::ZorvixSlot slot(name);
    slot.assembly = "Slot";
    if (frame_ && frame_->hasBoard(number)) {
      // A given boardType overrides the name the frame reports, but only when a board is present.
      // An empty slot still gets a record, which keeps the list positions steady.
      slot.boardType = boardType ? std::string(boardType) : frame_->boardTypeName(number);
      tables_.buildSlotPorts(slot);
    } else {
      slot.clear();
    }
    tables_.slots.push_back(std::move(slot));
  };
  if (id == router::kFR12) {
    for (int n = 1; n <= count; ++n) addSlot(slotName(n), n, nullptr);
    boards::ZorvixSlot power("pwr");
    power.assembly = "Slot";
    power.boardType = "pwr";
    tables_.slots.push_back(std::move(power));
    boards::ZorvixSlot control("ctrl");
    control.assembly = "HVKI";
    control.boardType = "ctrl-12ru";
    tables_.slots.push_back(std::move(control));
  } else if (id == router::kFR5) {
    // The highest slot number is listed first, as "flex": with 8 slots the order is flex (8), then
    // slot1 to slot7.
    addSlot("flex", count, "aux-io");
    for (int n = 1; n < count; ++n) addSlot(slotName(n), n, nullptr);
  } else {
    for (int n = 1; n <= count; ++n) addSlot(slotName(n), n, n == count ? "hdbnc-io-miob" : nullptr);
  }
}

// Compares each record with the board now present: a different board rebuilds the record, a
// matching one keeps its ports, and a missing one clears it.
void DeviceInfo::updateSlots() {
  auto guard = lock();
  const int lastSlot = frameControl_ ? frameControl_->frameSlots() : 0;
  const bool fiveRu = isFiveRu();
  for (boards::ZorvixSlot& slot : tables_.slots) {
    // A record under a name this frame does not have ("pwr", "ctrl", or one
    // from another frame's file) is no slot of it: never take another
    // slot's board for it.
    const int number = tables_.slotNames().findSlotIndex(slot.id);
    if (number < 1) continue;
    const std::string recorded = slot.boardType;
    if (frame_ && frame_->hasBoard(number)) {
      std::string detected = frame_->boardTypeName(number);
      // The recorded name only has to contain the detected one. A last slot recorded as
      // "hdbnc-io-miob" therefore still matches a reported "hdbnc-io" and is not rebuilt.
      if (recorded == "blank" || recorded.find(detected) == std::string::npos) {
        if (recorded != detected) slot.clear();
        // Done after the comparison, which needs the name as the frame reports it.
        if (!fiveRu && number == lastSlot) detected = "hdbnc-io-miob";
        std::printf("DeviceInfo::updateSlots - %s | %s detected \n", slot.id.c_str(), detected.c_str());
        slot.boardType = detected;
        // Built afresh: a record that was not cleared keeps no stale ports.
        slot.ports.clear();
        slot.auxPorts.clear();
        tables_.buildSlotPorts(slot);
      } else if (!slot.hasMultiChannelPorts()) {
        std::printf("DeviceInfo::updateSlots - %s | port audio channels changed \n", slot.id.c_str());
        slot.setAllPortsAudioChannels(16, "ch", "audio");
      }
    } else if (!slot.isControlOrPowerBoard()) {
      // A record that counts itself as a control or power board is kept even though no board is
      // reported for it.
      std::printf("DeviceInfo::updateSlots - %s | removed \n", slot.id.c_str());
      slot.clear();
    }
  }
}

// Gives the position in the list, not the number in the name, plus 1 on a five-RU frame. With flex
// listed first there, flex gives 1 and slot1 gives 2; on other frames slot1 at the front gives 0.
// An unknown name gives -1.
int32_t DeviceInfo::getSlotIndex(const std::string& name) const {
  auto guard = lock();
  for (std::size_t i = 0; i < tables_.slots.size(); ++i) {
    if (tables_.slots[i].id == name) return static_cast<int32_t>(i) + (isFiveRu() ? 1 : 0);
  }
  return -1;
}

}  // namespace zorvix::deviceinfo
