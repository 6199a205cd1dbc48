#pragma once
// The frame-wide PTP settings that every IP board's processors receive, as
// the device description stores them:
//   {"timingslave": 1, "timingcustomptp": 0, "timingprofile": 2,
//    "timingdomain": 127, "timingpriority1": 128, "timingpriority2": 128}
// The flags travel as the numbers 1 and 0. The profile is 1 for "aes67",
// 2 for "smpte" and anything else for "default" in the processors' commands.
#include <cjson/cJSON.h>

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

class ZorvixIPSysPTP {
 public:
  virtual ~ZorvixIPSysPTP() = default;

  bool getTimingSlave() const { return timingSlave_; }
  bool getCustomPTP() const { return customPTP_; }
  int getTimingProfile() const { return timingProfile_; }
  int getTimingDomain() const { return timingDomain_; }
  int getPriority1() const { return priority1_; }
  int getPriority2() const { return priority2_; }

  // Each returns 1 when the stored value changed.
  int setTimingSlave(bool value) { return ipfields::assign(timingSlave_, value); }
  int setCustomPTP(bool value) { return ipfields::assign(customPTP_, value); }
  int setTimingProfile(int value) { return ipfields::assign(timingProfile_, value); }
  int setTimingDomain(int value) { return ipfields::assign(timingDomain_, value); }
  int setPriority1(int value) { return ipfields::assign(priority1_, value); }
  int setPriority2(int value) { return ipfields::assign(priority2_, value); }

  bool isEqual(const ZorvixIPSysPTP& other) const;
  bool differs(const ZorvixIPSysPTP& other) const { return !isEqual(other); }

  // A new object owned by the caller, members in the order above.
  cJSON* toJSON() const;
  // Every member optional; the flags are set exactly by a JSON 1 or true.
  // 0.
  int loadFromJSON(const cJSON* object);

 private:
  bool timingSlave_ = true;
  bool customPTP_ = false;
  int timingProfile_ = 2;
  int timingDomain_ = 127;
  int priority1_ = 128;
  int priority2_ = 128;
};

}  // namespace zorvix::boards
