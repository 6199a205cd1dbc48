#pragma once
// The TCP port of the Ember+ service on the IP boards' processors, one value
// for the whole frame: {"emberport": 9095}.
#include <cjson/cJSON.h>

namespace zorvix::boards {

class ZorvixEmberPort {
 public:
  static constexpr int kDefault = 9095;

  int get() const { return port_; }
  // 1 when the stored value changed.
  int set(int value) {
    if (value == port_) return 0;
    port_ = value;
    return 1;
  }
  bool operator==(const ZorvixEmberPort& other) const { return port_ == other.port_; }
  bool operator!=(const ZorvixEmberPort& other) const { return port_ != other.port_; }

  // A new object owned by the caller.
  cJSON* toJSON() const;
  // Reads "emberport" when present; 0.
  int loadFromJSON(const cJSON* object);

 private:
  int port_ = kDefault;
};

}  // namespace zorvix::boards
