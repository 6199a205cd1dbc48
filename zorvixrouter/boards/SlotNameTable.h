#pragma once
// The frame's two slot-name maps, slot number to name and name to number.
// Slot 0 is always present as "slot0", the frame's virtual slot; the frame
// variant adds its physical slots ("slot1".., "flex" on the 5-RU frame).
//
// Lookups never add an entry: an unknown name or number gets a neutral answer
// and the maps stay as the frame filled them, so readers on several threads
// share the table once it is filled.
#include <map>
#include <string>

namespace zorvix::boards {

class SlotNameTable {
 public:
  SlotNameTable();

  // Adds or replaces the pair (number, name) in both maps.
  void setSlot(int number, const std::string& name);
  // Back to slot 0 alone.
  void clear();

  // The name of a slot number; throws std::out_of_range ("map::at") when the
  // frame has no such slot.
  const std::string& getSlotName(int number) const;
  // The name, or "UNKNOWN_SLOT".
  std::string getSlotNameOrUnknown(int number) const;
  // The slot number of a name; 0 (the virtual slot) when unknown.
  int getSlotIndex(const std::string& name) const;
  // The slot number of a name; -1 when unknown.
  int findSlotIndex(const std::string& name) const;

  const std::map<int, std::string>& namesByNumber() const { return nameByNumber_; }

 private:
  std::map<int, std::string> nameByNumber_;
  std::map<std::string, int> numberByName_;
};

}  // namespace zorvix::boards
