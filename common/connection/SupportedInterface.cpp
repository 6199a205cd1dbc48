/*
 * Carries an interface's name, version and details through JSON, and stamps its name on answers.
 * Each object owns its details tree, so copying, loading and writing all duplicate the tree rather
 * than share it.
 */
#include "common/connection/SupportedInterface.h"

#include <cstdio>

#include "common/bus/TolkInternalMessage.h"

SupportedInterface::SupportedInterface(std::string name, double version, cJSON* details)
    : name_(std::move(name)), version_(version), details_(details) {}

SupportedInterface::SupportedInterface(const SupportedInterface& other)
    : AbstractJSONBackedData(other),
      name_(other.name_),
      version_(other.version_),
      details_(other.details_ ? cJSON_Duplicate(other.details_.get(), true) : nullptr) {}

SupportedInterface& SupportedInterface::operator=(const SupportedInterface& other) {
  if (this != &other) {
    AbstractJSONBackedData::operator=(other);
    name_ = other.name_;
    version_ = other.version_;
    details_.reset(other.details_ ? cJSON_Duplicate(other.details_.get(), true) : nullptr);
  }
  return *this;
}

int SupportedInterface::loadFromJSON(const cJSON* json) {
  // The name is read into a local first, so a missing "version" returns -1 with the object
  // unchanged.
  std::string name;
  if (!getStringItem(json, "name", name)) return -1;
  const cJSON* version = cJSON_GetObjectItemCaseSensitive(json, "version");
  if (version == nullptr) return -1;
  name_ = name;
  // A version that is present but not a number, such as "2" in quotes, is accepted and becomes 0.
  version_ = cJSON_IsNumber(version) ? version->valuedouble : 0;
  // Without "details", any tree from an earlier load stays.
  if (const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details")) {
    details_.reset(cJSON_Duplicate(details, true));
  }
  return 0;
}

cJSON* SupportedInterface::toJSON() const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "name", name_.c_str());
  cJSON_AddNumberToObject(json, "version", version_);
  if (details_) cJSON_AddItemToObject(json, "details", cJSON_Duplicate(details_.get(), true));
  return json;
}

void setInterface(RSPMessage& rsp, const SupportedInterface& supported) {
  if (supported.getName().empty()) return;
  char text[128];
  // Null details give a null type here, which leads to the plain name. With type "a" and name "b"
  // the text is "a.b".
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(supported.getDetails(), "type");
  if (cJSON_IsString(type)) {
    // Text beyond 127 characters is cut off.
    snprintf(text, sizeof text, "%s.%s", type->valuestring, supported.getName().c_str());
  } else {
    snprintf(text, sizeof text, "%s", supported.getName().c_str());
  }
  cJSON* body = rsp.getBody();
  if (cJSON_IsObject(body)) cJSON_AddStringToObject(body, "interface", text);
}
