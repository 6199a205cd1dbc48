/*
 * Keeps two maps that mirror each other, so a slot can be found by number or by name. Changes go
 * through setSlot, which updates both, and clear, which the constructor also uses to put slot 0 in
 * place.
 */
#include "zorvixrouter/boards/SlotNameTable.h"

namespace zorvix::boards {

SlotNameTable::SlotNameTable() { clear(); }

void SlotNameTable::setSlot(int number, const std::string& name) {
  auto old = nameByNumber_.find(number);
  // Without this, a slot renamed from "a" to "b" would still be found under "a".
  if (old != nameByNumber_.end()) numberByName_.erase(old->second);
  nameByNumber_[number] = name;
  numberByName_[name] = number;
}

void SlotNameTable::clear() {
  nameByNumber_.clear();
  numberByName_.clear();
  setSlot(0, "slot0");
}

const std::string& SlotNameTable::getSlotName(int number) const { return nameByNumber_.at(number); }

std::string SlotNameTable::getSlotNameOrUnknown(int number) const {
  auto it = nameByNumber_.find(number);
  return it == nameByNumber_.end() ? std::string("UNKNOWN_SLOT") : it->second;
}

int SlotNameTable::getSlotIndex(const std::string& name) const {
  auto it = numberByName_.find(name);
  return it == numberByName_.end() ? 0 : it->second;
}

int SlotNameTable::findSlotIndex(const std::string& name) const {
  auto it = numberByName_.find(name);
  return it == numberByName_.end() ? -1 : it->second;
}

}  // namespace zorvix::boards
