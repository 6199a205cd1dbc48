/*
 * Keeps the AUX cards of a slot, moves them to and from JSON, and derives a card's direction from
 * its configured type. setConfiguredType() recomputes the direction and raises the changed flag,
 * while loading takes both texts from the file and leaves the flag alone. The flag is not saved
 * and stays up until clearChanged().
 */
#include "zorvixrouter/deviceinfo/AuxInfo.h"

#include <utility>

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int AUXInfo::loadFromJSON(const cJSON* item) {
  json::readText(item, "id", id);
  json::readText(item, "type", direction);
  json::readText(item, "configSFP", configuredType);
  return 0;
}

// The caller owns the returned tree; AUXInfoSlot::toJSON() passes it on to its array.
cJSON* AUXInfo::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "id", id);
  json::addText(object, "type", direction);
  json::addText(object, "configSFP", configuredType);
  return object;
}

void AUXInfo::updateDirection() {
  const std::string& type = configuredType;
  for (const char* out : {"HDMI-TX", "MHD-TX", "CX-TX-U12"}) {
    if (type == out) {
      direction = "out";
      return;
    }
  }
  for (const char* in : {"HDMI-RX", "MHD-RX", "CX-RX-U12", "JPX-RX"}) {
    if (type == in) {
      direction = "in";
      return;
    }
  }
  for (const char* io : {"MADI-CU", "AUDIO-AX", "OPTO-SD3", "CX-TR-SD3", "MADI-OPTO", "CX-TR-U12",
                         "OPTO-U12", "SDI Video", "MADI"}) {
    if (type == io) {
      direction = "io";
      return;
    }
  }
  // Reached by "None", an empty text and any name not listed above.
  direction = "none";
}

bool AUXInfo::setConfiguredType(const std::string& type) {
  if (type == configuredType) return false;
  configuredType = type;
  // Must follow the assignment, because updateDirection() reads configuredType.
  updateDirection();
  changed = true;
  return true;
}

AUXInfoSlot::AUXInfoSlot(std::string slotName) : id(std::move(slotName)) {
  // The order fixes the indexes: card(0) is AUXA and card(1) is AUXB.
  ports.emplace_back("AUXA");
  ports.emplace_back("AUXB");
}

int AUXInfoSlot::loadFromJSON(const cJSON* item) {
  json::readText(item, "id", id);
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(item, "ports");
  if (cJSON_IsArray(list)) {
    // Only a real array replaces the cards. A missing "ports" keeps the current ones, and an empty
    // array leaves none.
    ports.clear();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list) {
      // A skipped element takes no index, so the cards after it move up by one.
      if (!cJSON_IsObject(element)) continue;
      AUXInfo card;
      card.loadFromJSON(element);
      ports.push_back(std::move(card));
    }
  }
  return 0;
}

cJSON* AUXInfoSlot::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addText(object, "id", id);
  cJSON* list = cJSON_AddArrayToObject(object, "ports");
  for (const auto& card : ports) cJSON_AddItemToArray(list, card.toJSON());
  return object;
}

bool AUXInfoSlot::anyChanged() const {
  for (const auto& card : ports) {
    if (card.changed) return true;
  }
  return false;
}

void AUXInfoSlot::clearChanged() {
  for (auto& card : ports) card.changed = false;
}

AUXInfo* AUXInfoSlot::card(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= ports.size()) return nullptr;
  // Points into ports, so a reload of the slot makes it invalid.
  return &ports[index];
}

const AUXInfo* AUXInfoSlot::card(int index) const {
  return const_cast<AUXInfoSlot*>(this)->card(index);
}

}  // namespace zorvix::deviceinfo
