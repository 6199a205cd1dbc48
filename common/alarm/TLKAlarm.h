#pragma once
// An alarm any bus client can put on the front panel: identity (OID, from the
// message path and the member key, not part of the JSON form), severity,
// message, active flag and an optional blink list of colour steps:
//
//   {"severity": "MESSAGE", "message": "Locate", "active": true,
//    "blink": [{"color": "255,255,255", "duration": 250}, ...]}
//
// Severities: 1 "OK", 2 "MESSAGE", 3 "WARNING", 4 "ERROR".
#include <cstdint>
#include <string>
#include <vector>

#include "common/alarm/RgbColour.h"
#include "common/json/AbstractJSONBackedData.h"
#include "common/qlp/QLPObject.h"

struct BlinkStep {
  RgbColour colour;
  int32_t durationMs = 500;
  bool operator==(const BlinkStep& o) const { return colour == o.colour && durationMs == o.durationMs; }
};

class TLKAlarm : public AbstractJSONBackedData {
 public:
  enum Severity : int32_t { kOk = 1, kMessage = 2, kWarning = 3, kError = 4 };

  TLKAlarm() = default;
  TLKAlarm(const QLPOID& oid, int32_t severity, const std::string& message, bool active,
           std::vector<BlinkStep> blink = {})
      : oid_(oid), severity_(severity), message_(message), active_(active), blink_(std::move(blink)) {}

  // -1 when there is no object, the severity text is unknown (logged at
  // LOG_WARNING; the severity becomes 1), or "message" or "active" is
  // missing. A missing "severity" keeps the current one. The blink list is
  // replaced: a step takes its first member as the colour text and its
  // second as the duration, whatever their keys.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  // "OK" 1, "MESSAGE" 2, "WARNING" 3, "ERROR" 4, compared exactly; 0 for another text.
  static int32_t parseSeverity(const std::string& text);
  // Severities other than 2-4 are "OK".
  static const char* severityName(int32_t severity);

  const QLPOID& oid() const { return oid_; }
  void setOid(const QLPOID& oid) { oid_ = oid; }
  int32_t severity() const { return severity_; }
  void setSeverity(int32_t severity) { severity_ = severity; }
  const std::string& message() const { return message_; }
  void setMessage(const std::string& message) { message_ = message; }
  bool active() const { return active_; }
  void setActive(bool active) { active_ = active; }
  const std::vector<BlinkStep>& blink() const { return blink_; }
  void setBlink(std::vector<BlinkStep> blink) { blink_ = std::move(blink); }

 private:
  QLPOID oid_;
  int32_t severity_ = kOk;
  std::string message_;
  bool active_ = false;
  std::vector<BlinkStep> blink_;
};
