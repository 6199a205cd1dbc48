#pragma once
// An interface a daemon offers (a name, a version and free-form details),
// announced in its bus login for each protocol handler and named in some
// answers so the receiver knows which kind of manager answered.
#include <cjson/cJSON.h>

#include <string>

#include "common/json/AbstractJSONBackedData.h"
#include "common/util/Utilities.h"

class RSPMessage;

class SupportedInterface : public AbstractJSONBackedData {
 public:
  SupportedInterface() = default;
  // Takes ownership of `details` (may be null).
  SupportedInterface(std::string name, double version, cJSON* details);
  SupportedInterface(const SupportedInterface& other);
  SupportedInterface& operator=(const SupportedInterface& other);

  // "name" (a text) and "version" are required; "details" is copied when present.
  int loadFromJSON(const cJSON* json) override;
  // {"name", "version", "details" when present}.
  cJSON* toJSON() const override;

  const std::string& getName() const { return name_; }
  double getVersion() const { return version_; }
  const cJSON* getDetails() const { return details_.get(); }

 private:
  std::string name_;
  double version_ = 0;
  CJSONPtr details_;
};

// Adds "interface" to an answer: "<details.type>.<name>" when the details
// carry a "type" text, else the name; nothing for an interface without a name.
void setInterface(RSPMessage& rsp, const SupportedInterface& supported);
