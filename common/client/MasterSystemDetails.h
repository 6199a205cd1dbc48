#pragma once
// The controller pair of a frame (a primary and a secondary controller board)
// as it travels on the bus in the "hvkMasterSystemDetails" parameter of the
// "system" object.
//
// JSON form, keys in this order:
//   {"primary":   {"ipAddress": "", "present": false, "active": false, "version": ""},
//    "secondary": {same keys}}
#include <string>

#include "common/util/Utilities.h"

struct ControllerDetails {
  std::string ipAddress;
  bool present = false;
  bool active = false;
  std::string version;

  bool operator==(const ControllerDetails& o) const {
    return ipAddress == o.ipAddress && present == o.present && active == o.active &&
           version == o.version;
  }
};

class MasterSystemDetails {
 public:
  ControllerDetails primary;
  ControllerDetails secondary;

  // A null tree changes nothing. Otherwise each controller is reset and then
  // filled from its member when present: strings only from JSON strings, the
  // flags true only for JSON true. A sender that omits a controller therefore
  // clears what we held for it.
  void loadFromJSON(const cJSON* tree);

  CJSONPtr toJSON() const;
  // The unformatted print of toJSON().
  std::string toJSONString() const;

  bool operator==(const MasterSystemDetails& o) const {
    return primary == o.primary && secondary == o.secondary;
  }
};
