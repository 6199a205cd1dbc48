/*
 * Loads and saves the state of one sync input, and folds three error counts into one text and a
 * changed flag.
 */
#include "zorvixrouter/deviceinfo/Sync.h"

#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

int Sync::loadFromJSON(const cJSON* item) {
  json::readU32(item, "state", state);
  json::readU32(item, "format", format);
  return 0;
}

cJSON* Sync::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  json::addU32(object, "state", state);
  json::addU32(object, "format", format);
  json::addText(object, "error", error);
  return object;
}

bool Sync::updateErrors(int32_t f, int32_t l, int32_t p) {
  std::string text;
  bool changed = false;
  // A count equal to its stored value adds no word, even when it is not zero: after (2, 0, 0)
  // gives "Format", a second (2, 0, 0) gives "None" and still returns true, because the text
  // changed.
  auto note = [&](int32_t value, int32_t& stored, const char* word) {
    if (value == stored) return;
    stored = value;
    changed = true;
    if (value != 0) text += text.empty() ? word : std::string(" | ") + word;
  };
  note(f, formatErrors, "Format");
  note(l, lineErrors, "Lines");
  note(p, pixelErrors, "Pixels");
  if (text.empty()) text = "None";
  const bool textChanged = text != error;
  error = text;
  // A count that drops to zero adds no word, so the text can stay "None" while `changed` reports
  // the move.
  return textChanged || changed;
}

}  // namespace zorvix::deviceinfo
