#pragma once
// The common shape of an input strip's four processors: named parameters
// with ranges, an enable flag, and stored (mode 1) and live (mode 0) JSON.
//
// Setters return false for an unknown name or a value equal to the stored
// one; otherwise they store the value clamped into its range and return
// true. Getters return 0 (false, empty) for an unknown name.
//
// The mixer's pollers read the enable and status flags while the bus thread
// changes parameters, so those flags are atomics.
#include <cjson/cJSON.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace zorvix::router {
class ZorvixQSLIDirect;
}

namespace zorvix::mixer {

class Processor {
 public:
  // `channel`: the strip id, clamped to 1..128.
  Processor(router::ZorvixQSLIDirect* link, int channel)
      : link_(link), channel_(std::clamp(channel, 1, 128)) {}
  virtual ~Processor() = default;
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  virtual bool isClipping() const { return false; }
  virtual bool getBoolParam(const std::string& name) const;
  virtual int getIntParam(const std::string& name) const;
  virtual double getDoubleParam(const std::string& name) const;
  virtual std::string getStringParam(const std::string&) const { return {}; }
  virtual bool setBoolParam(const std::string& name, bool value);
  virtual bool setIntParam(const std::string& name, int value);
  virtual bool setDoubleParam(const std::string& name, double value);
  virtual void disable() { enabled_ = false; }
  // True when every required member was present; members present are
  // applied either way.
  virtual bool loadFromJSON(const cJSON* object) = 0;
  virtual cJSON* toJSON(int mode) const = 0;

  bool enabled() const { return enabled_; }
  int channel() const { return channel_; }

 protected:
  // The setter rule for one field.
  template <class T>
  static bool store(T& field, T requested, T low, T high) {
    if (requested == field) return false;
    field = std::clamp(requested, low, high);
    return true;
  }
  static bool storeFlag(std::atomic<bool>& field, bool requested) {
    return field.exchange(requested) != requested;
  }
  // A member of the stored form through the setters.
  bool loadFlag(const cJSON* object, const char* key);
  bool loadInt(const cJSON* object, const char* key);
  bool loadDouble(const cJSON* object, const char* key);
  // Writes `value` at address p - 1 of `block` for every port p.
  void writePerPort(uint16_t block, const std::vector<int>& ports, uint32_t value) const;

  router::ZorvixQSLIDirect* const link_;
  const int channel_;
  std::atomic<bool> enabled_{false};
};

}  // namespace zorvix::mixer
