/*
 * Keeps a device description in plain vectors, with one slot record and one temperature for each
 * slot name, in the order given. Port parameters go through find(), which picks the record by slot
 * name, while slotRecords() and temperatures() hand out the vectors themselves. The fields are
 * public, so a test can prepare values before a call and look afterwards at what was stored.
 */
#pragma once
// An in-memory device description for tests and the benchmark: one slot
// record per slot name, each with ports in[1..16], out[1..16] and the four
// AUX ports.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zorvixrouter/frame/FrameDeviceInfo.h"

namespace zorvix::frame::testing {

class MemoryDeviceInfo : public FrameDeviceInfo {
 public:
  explicit MemoryDeviceInfo(const std::vector<std::string>& slotNames) {
    for (const std::string& name : slotNames) {
      boards::ZorvixSlot slot(name);
      slot.addPorts("hdbnc", "in", 16, "sdi", 16, "ch", "audio");
      slot.addPorts("hdbnc", "out", 16, "sdi", 16, "ch", "audio");
      for (const char* aux : {"AUXA-out", "AUXA-in", "AUXB-out", "AUXB-in"})
        slot.addAuxCardPorts("hdbnc", aux, "sdi", 64, "ch", "audio");
      slots.push_back(std::move(slot));
    }
    temps.assign(slotNames.size(), 0);
  }

  std::vector<boards::ZorvixSlot>& slotRecords() override { return slots; }
  std::vector<int>& temperatures() override { return temps; }

  int getPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key) override {
    boards::ZorvixSlot* slot = find(slotName);
    // An unknown slot reads as -1; otherwise the slot record's own answer is passed on.
    return slot ? slot->getPortParam(portName, key) : -1;
  }
  int setPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key,
                      int value) override {
    boards::ZorvixSlot* slot = find(slotName);
    // Gives 0 both for an unknown slot and when the record does not take the value.
    return slot && slot->setPortParam(portName, key, value) ? 1 : 0;
  }
  void setFrameTypeName(int frameId) override { frameType = frameId; }
  void setSlotSoftware(const std::string& slotName, const std::string& text) override {
    if (boards::ZorvixSlot* slot = find(slotName)) {
      slot->software = text;
      slot->assembly = "0";
    }
  }
  void clearAudioInfo() override { audioInfo.clear(); }
  void addAudioInfo(const std::string& name, int size) override { audioInfo.emplace_back(name, size); }
  bool isAuxPortMadi(const std::string&, const std::string&) override { return false; }
  uint32_t getSlotReferenceMask(int slotIndex, int) override {
    // Indices count from 0 here, so a set holding 0 gives the first slot the mask.
    return referencedSlots.count(slotIndex) ? 0x1FF01FFu : 0u;
  }

  // The pointer refers into slots, so it is good only until that vector grows or shrinks.
  boards::ZorvixSlot* find(const std::string& name) {
    for (auto& slot : slots)
      if (slot.id == name) return &slot;
    return nullptr;
  }

  std::vector<boards::ZorvixSlot> slots;
  std::vector<int> temps;
  std::vector<std::pair<std::string, int>> audioInfo;
  std::set<int> referencedSlots;
  int frameType = -1;
};

}  // namespace zorvix::frame::testing
