#pragma once
// The AUX card positions of a slot: per card the type the user configured
// and the signal direction that type gives. The JSON key "type" carries the
// direction, "configSFP" the card type.
#include <cjson/cJSON.h>

#include <string>
#include <utility>
#include <vector>

namespace zorvix::deviceinfo {

class AUXInfo {
 public:
  AUXInfo() = default;
  explicit AUXInfo(std::string cardId) : id(std::move(cardId)) {}
  virtual ~AUXInfo() = default;

  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"id", "type": direction, "configSFP": configured type}

  // "in", "out", "io" or "none" from the configured type.
  void updateDirection();
  // Stores a different type, recomputes the direction and marks the card
  // changed; false when the type is the same.
  bool setConfiguredType(const std::string& type);

  std::string id;  // "AUXA" or "AUXB"
  std::string configuredType = "None";
  std::string direction;  // empty until a type is set or read
  bool changed = false;
};

class AUXInfoSlot {
 public:
  AUXInfoSlot() = default;
  // Cards "AUXA" and "AUXB" with no type.
  explicit AUXInfoSlot(std::string slotName);
  virtual ~AUXInfoSlot() = default;

  // "id"; "ports", when present, replaces the cards (a file may hold any
  // number of them, so callers check that a card exists).
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"id", "ports": [...]}

  bool anyChanged() const;
  void clearChanged();
  // Card 0 (AUXA) or 1 (AUXB); null when the slot has no such card.
  AUXInfo* card(int index);
  const AUXInfo* card(int index) const;

  std::string id;  // the slot name
  std::vector<AUXInfo> ports;
};

}  // namespace zorvix::deviceinfo
