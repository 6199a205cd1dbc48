/*
 * Reads an alarm from JSON and writes it back, with severities as names outside and numbers
 * inside. Loading does not stop at a bad field: it notes the failure and goes on, so after -1 the
 * alarm may already hold new values.
 */
#include "common/alarm/TLKAlarm.h"

#include "platform/Log.h"

int32_t TLKAlarm::parseSeverity(const std::string& text) {
  if (text == "OK") return kOk;
  if (text == "MESSAGE") return kMessage;
  if (text == "WARNING") return kWarning;
  if (text == "ERROR") return kError;
  return 0;
}

const char* TLKAlarm::severityName(int32_t severity) {
  switch (severity) {
    case kMessage: return "MESSAGE";
    case kWarning: return "WARNING";
    case kError: return "ERROR";
    default: return "OK";
  }
}

int TLKAlarm::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsObject(json)) return -1;
  bool failed = false;

  const cJSON* severity = cJSON_GetObjectItemCaseSensitive(json, "severity");
  // A severity that is not a string is treated like a missing one and is no failure.
  if (cJSON_IsString(severity)) {
    severity_ = parseSeverity(severity->valuestring);
    if (severity_ == 0) {
      zorvix::zlog(LOG_WARNING, "TlkAlarm: unknown severity string: %s\n", severity->valuestring);
      severity_ = kOk;
      failed = true;
    }
  }

  if (!getStringItem(json, "message", message_)) failed = true;
  if (!getBoolItem(json, "active", active_)) failed = true;

  // Cleared before the lookup, so JSON without "blink" leaves no steps.
  blink_.clear();
  const cJSON* blink = cJSON_GetObjectItemCaseSensitive(json, "blink");
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, blink) {
    BlinkStep step;
    // An element with fewer than two members still adds a step, with the defaults:
    // {"color":"255,0,0"} alone becomes black for 500 ms.
    const cJSON* first = cJSON_IsObject(element) ? element->child : nullptr;
    if (first && first->next) {
      if (cJSON_IsString(first)) step.colour = parseColourText(first->valuestring);
      step.durationMs = first->next->valueint;
    }
    blink_.push_back(step);
  }
  return failed ? -1 : 0;
}

// The caller owns the returned tree; null means it could not be created.
cJSON* TLKAlarm::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  if (!json) return nullptr;
  cJSON_AddStringToObject(json, "severity", severityName(severity_));
  cJSON_AddStringToObject(json, "message", message_.c_str());
  cJSON_AddBoolToObject(json, "active", active_);
  if (!blink_.empty()) {
    cJSON* steps = cJSON_AddArrayToObject(json, "blink");
    for (const BlinkStep& step : blink_) {
      cJSON* item = cJSON_CreateObject();
      // The colour must be added before the duration, because loadFromJSON reads the two by
      // position.
      cJSON_AddStringToObject(item, "color", formatColour(step.colour).c_str());
      cJSON_AddNumberToObject(item, "duration", step.durationMs);
      cJSON_AddItemToArray(steps, item);
    }
  }
  return json;
}
