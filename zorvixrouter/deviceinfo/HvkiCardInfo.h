#pragma once
// One of the frame's two HVKI control cards.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace zorvix::deviceinfo {

class HvkiCardInfo {
 public:
  HvkiCardInfo() = default;
  HvkiCardInfo(int32_t cardSlot, int32_t cardState) : slot(cardSlot), state(cardState) {}
  virtual ~HvkiCardInfo() = default;

  virtual int loadFromJSON(const cJSON* item);
  // {"slot", "state", "serial", "ipaddr", "device", "version"}
  virtual cJSON* toJSON() const;
  // The JSON printed without formatting.
  std::string toString() const;

  bool operator==(const HvkiCardInfo& other) const;
  bool operator!=(const HvkiCardInfo& other) const { return !(*this == other); }

  int32_t slot = 0;
  std::string serial;
  std::string ipaddr;
  std::string device;
  std::string version;
  int32_t state = 0;  // 0 absent, 1 present and active, 2 present and standby
};

}  // namespace zorvix::deviceinfo
