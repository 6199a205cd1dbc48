#pragma once
// The identity of one device behind a connection point: which point reaches
// it, its own uniqueID, its family, type and name, and optional free-form
// details (kept as JSON text).
#include <cjson/cJSON.h>

#include <string>

#include "common/json/AbstractJSONBackedData.h"

class DeviceConnectionDetails : public AbstractJSONBackedData {
 public:
  DeviceConnectionDetails() = default;
  DeviceConnectionDetails(const DeviceConnectionDetails&) = default;
  DeviceConnectionDetails& operator=(const DeviceConnectionDetails&) = default;
  DeviceConnectionDetails(std::string connectionPoint, std::string uniqueID, std::string family,
                          std::string type, std::string name);

  // Valid (and 0) when "type", "name", "uniqueID" and "connectionPoint" are
  // all present; the keys that are present are taken either way.
  int loadFromJSON(const cJSON* json) override;
  // "details" appears only when the text parses as JSON, and then as that
  // JSON value.
  cJSON* toJSON() const override;

  const std::string& getConnectionPoint() const { return connectionPoint_; }
  const std::string& getUniqueID() const { return uniqueID_; }
  const std::string& getFamily() const { return family_; }
  const std::string& getType() const { return type_; }
  const std::string& getName() const { return name_; }
  const std::string& getDetails() const { return details_; }
  void setUniqueID(std::string id) { uniqueID_ = std::move(id); }
  void setFamily(std::string family) { family_ = std::move(family); }
  void setType(std::string type) { type_ = std::move(type); }

 private:
  std::string connectionPoint_;
  std::string uniqueID_;
  std::string family_;
  std::string type_;
  std::string name_;
  std::string details_;
};
