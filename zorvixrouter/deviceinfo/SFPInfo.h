#pragma once
// The configuration of one SFP position ("slot2.SFP16").
#include <cjson/cJSON.h>

#include <string>
#include <utility>

namespace zorvix::deviceinfo {

class SFPInfo {
 public:
  SFPInfo() = default;
  SFPInfo(std::string sfpId, std::string config) : id(std::move(sfpId)), configsfp(std::move(config)) {}
  virtual ~SFPInfo() = default;

  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"id", "configsfp"}

  // True when the value differs and was stored.
  bool setConfig(const std::string& value);

  std::string id;
  std::string configsfp;
};

}  // namespace zorvix::deviceinfo
