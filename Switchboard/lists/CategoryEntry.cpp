/*
 * Holds one category value that is either text or a number, with kind deciding which field counts
 * when it is written, printed or compared. Loading sets both fields, so a reused entry keeps
 * nothing of its former kind.
 */
#include "Switchboard/lists/CategoryEntry.h"

#include "common/router/JsonReaders.h"

int CategoryEntry::loadFromJSON(const cJSON* json) {
  if (!json) {
    valid = false;
    return -1;
  }
  if (cJSON_IsString(json) && json->valuestring) {
    kind = kText;
    text = json->valuestring;
    number = -1;
  } else {
    kind = kNumber;
    number = routerjson::int32OrZero(json);
    text.clear();
  }
  valid = true;
  return 0;
}

cJSON* CategoryEntry::toJSON() const {
  if (kind == kText) return cJSON_CreateString(text.c_str());
  if (kind == kNumber) return cJSON_CreateNumber(number);
  return nullptr;
}

std::string CategoryEntry::toString() const {
  return kind != kText ? std::to_string(number) : text;
}

// The kind is compared first, so the text "7" and the number 7 differ although toString() gives
// the same for both.
bool CategoryEntry::sameAs(const CategoryEntry& other) const {
  if (kind != other.kind) return false;
  return kind == kNumber ? number == other.number : text == other.text;
}
