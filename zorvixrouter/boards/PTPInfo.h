#pragma once
// The PTP message intervals of one IP-board network port, passed unchanged
// to its processor as the port's sync interval, announce interval and
// announce receipt timeout (log2 seconds, and a count of intervals):
//   {"id": "slot3.port1", "name": "port1", "syncinterval": -3,
//    "announceinterval": -2, "announcetimeout": 3}
#include <cjson/cJSON.h>

#include <string>

#include "zorvixrouter/boards/IpFields.h"

namespace zorvix::boards {

struct PTPInfo {
 public:
  virtual ~PTPInfo() = default;

  const std::string& getId() const { return id_; }
  const std::string& getName() const { return name_; }
  int getSyncInterval() const { return syncInterval_; }
  int getAnnounceInterval() const { return announceInterval_; }
  int getAnnounceTimeout() const { return announceTimeout_; }

  // Each returns 1 when the stored value changed.
  int setId(const std::string& value) { return ipfields::assign(id_, value); }
  int setName(const std::string& value) { return ipfields::assign(name_, value); }
  int setSyncInterval(int value) { return ipfields::assign(syncInterval_, value); }
  int setAnnounceInterval(int value) { return ipfields::assign(announceInterval_, value); }
  int setAnnounceTimeout(int value) { return ipfields::assign(announceTimeout_, value); }

  bool isEqual(const PTPInfo& other) const {
    return id_ == other.id_ && name_ == other.name_ && syncInterval_ == other.syncInterval_ &&
           announceInterval_ == other.announceInterval_ && announceTimeout_ == other.announceTimeout_;
  }

  // A new object owned by the caller, members in the order above.
  cJSON* toJSON() const;
  // Every member optional; 0.
  int loadFromJSON(const cJSON* object);

 private:
  std::string id_;
  std::string name_;
  int syncInterval_ = -3;
  int announceInterval_ = -2;
  int announceTimeout_ = 3;
};

}  // namespace zorvix::boards
