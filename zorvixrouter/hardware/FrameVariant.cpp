/*
 * Holds the fixed properties of each supported frame id: slot numbering and names, SDI and audio
 * sizes, fan names and port maps. The first frameVariant call with a supported id builds the
 * records for all of them through make, which takes the port maps from portMapsOf and the rest
 * from its switch. The slot lookups only read a record and report a miss as -1, 0 or an empty
 * string.
 */
#include "zorvixrouter/hardware/FrameVariant.h"

#include <cstdio>
#include <map>
#include <memory>

#include "zorvixrouter/hardware/FramePortMaps.h"

namespace zorvix::router {

// Slot number 0 is a valid index and gives lane 0 on the supported frames; numbers outside the
// table give -1.
int FrameVariant::laneOfSlot(int slotNumber) const {
  return slotNumber >= 0 && size_t(slotNumber) < laneOfSlotNumber.size() ? laneOfSlotNumber[size_t(slotNumber)] : -1;
}

// Inverts laneOfSlot by search and returns the slot number less one: on kFR2 lane 4 is slot 1 and
// gives 0. The search starts at slot 1, so lane 0 gives -1.
int FrameVariant::slotIndexOfLane(int lane) const {
  for (int n = 1; n <= maxSlotNumber; ++n)
    if (laneOfSlot(n) == lane) return n - 1;
  return -1;
}

int FrameVariant::slotNumberOfName(const std::string& name) const {
  for (size_t i = 0; i < slotNames.size(); ++i)
    if (slotNames[i] == name) return int(i) + 1;
  return 0;
}

std::string FrameVariant::slotNameOfNumber(int slotNumber) const {
  return slotNumber >= 1 && size_t(slotNumber) <= slotNames.size() ? slotNames[size_t(slotNumber) - 1] : std::string();
}

namespace {

std::vector<std::string> numbered(const char* format, int first, int last) {
  std::vector<std::string> names;
  char text[32];
  for (int i = first; i <= last; ++i) {
    std::snprintf(text, sizeof text, format, i);
    names.emplace_back(text);
  }
  return names;
}

FrameVariant make(int id) {
  FrameVariant v;
  v.frameId = id;
  const PortMapPair& maps = portMapsOf(id);
  v.hwInput = maps.inputs;
  v.hwOutput = maps.outputs;
  v.portMapsArePlaceholders = maps.placeholder;
  switch (id) {
    case kFR1:
    case kNS1:
      v.className = "ZorvixFR1";
      v.maxSlotNumber = 2;
      v.slotNames = numbered("slot%d", 1, 2);
      v.laneOfSlotNumber = {0, 2, 1};
      v.sdiInputCount = v.sdiOutputCount = 36;
      v.sdiXptWordCount = 48;
      // Must equal the disconnectInput of the same id in FramePortMaps.cpp, which keeps this code
      // out of the filled-up input map.
      v.disconnectInput = id == kFR1 ? 11 : 48;
      v.audioInputCount = 960;
      // In each case of the switch the audio outputs are 384 per slot plus 128, here 2 * 384 + 128
      // = 896, and the inputs are 64 more.
      v.audioOutputCount = v.audioXptWordCount = 896;
      v.fanNames = numbered("FAN %d", 1, id == kFR1 ? 2 : 3);
      v.currentInputEntries = 36;
      v.triggerEntries = 36;
      v.hardwareWordEntries = 48;
      break;
    case kFR2:
    case kNS2:
      v.className = "ZorvixFR2";
      v.maxSlotNumber = 4;
      v.slotNames = numbered("slot%d", 1, 4);
      v.laneOfSlotNumber = {0, 4, 3, 2, 1};
      v.sdiInputCount = v.sdiOutputCount = 72;
      v.sdiXptWordCount = id == kFR2 ? 80 : 160;
      v.disconnectInput = id == kFR2 ? 21 : 160;
      v.audioInputCount = 1728;
      v.audioOutputCount = v.audioXptWordCount = 1664;
      v.fanNames = numbered("FAN %d", 1, id == kFR2 ? 4 : 6);
      v.currentInputEntries = 72;
      v.triggerEntries = 72;
      v.hardwareWordEntries = 160;
      break;
    case kFR5:
      v.className = "ZorvixFR5";
      v.maxSlotNumber = 9;
      v.slotNames = numbered("slot%d", 1, 8);
      v.slotNames.push_back("flex");
      v.laneOfSlotNumber = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
      v.sdiInputCount = v.sdiOutputCount = 161;
      v.sdiXptWordCount = 161;
      v.disconnectInput = 160;
      v.audioInputCount = 3648;
      v.audioOutputCount = v.audioXptWordCount = 3584;
      // Gives 15 names, grouped by slot: "Slot 1 Front", "Slot 1 Middle", "Slot 1 Back", then slot
      // 2.
      for (int m = 1; m <= 5; ++m)
        for (const char* where : {"Front", "Middle", "Back"})
          v.fanNames.push_back("Slot " + std::to_string(m) + " " + where);
      v.currentInputEntries = 161;
      v.triggerEntries = 194;
      v.hardwareWordEntries = 161;
      break;
    case kFR12:
      v.className = "ZorvixFR12";
      v.maxSlotNumber = 16;
      v.slotNames = numbered("slot%d", 1, 16);
      for (int n = 0; n <= 16; ++n) v.laneOfSlotNumber.push_back(n);
      v.sdiInputCount = v.sdiOutputCount = 288;
      v.sdiXptWordCount = 288;
      v.disconnectInput = 0xFFFF;
      v.audioInputCount = 6336;
      v.audioOutputCount = v.audioXptWordCount = 6272;
      v.currentInputEntries = v.triggerEntries = v.hardwareWordEntries = 288;
      break;
    default:
      break;
  }
  return v;
}

}  // namespace

const FrameVariant* frameVariant(int frameId) {
  if (frameId != kFR1 && frameId != kNS1 && frameId != kFR2 && frameId != kNS2 && frameId != kFR5 &&
      frameId != kFR12)
    return nullptr;
  // Built once per id on first use; function-local statics are thread-safe.
  static const std::map<int, FrameVariant> variants = [] {
    std::map<int, FrameVariant> all;
    for (int id : {int(kFR1), int(kNS1), int(kFR2), int(kNS2), int(kFR5), int(kFR12)}) all.emplace(id, make(id));
    return all;
  }();
  // The check at the top and the list in the initializer name the same six ids, so at() finds its
  // entry; an id added to the check alone would make it throw.
  return &variants.at(frameId);
}

}  // namespace zorvix::router
