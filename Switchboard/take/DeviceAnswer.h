#pragma once
// One answer on a device path ("device.<id>"), RSP or NOT, as the take
// workers match it: the device id, the status every parameter it carries
// gets (200 for a NOT, the body's known "statusCode" for an RSP, else 0),
// and its "param" members whose values are texts.
//
// A parameter of a take counts as answered when an answer from the device
// "tieline" carries the same name with the same value; `carries` looks that
// up without a scan, so an answer of a thousand crosspoints costs a thousand
// lookups.
#include <cjson/cJSON.h>

#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class DeviceAnswer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr const char* kTieline = "tieline";

  DeviceAnswer() = default;
  // `verb` is VERB_RSP or VERB_NOT; members of "param" that are not texts are left out.
  DeviceAnswer(std::string device, unsigned verb, const cJSON* body, Clock::time_point arrival = Clock::now());

  const std::string& device() const { return device_; }
  int status() const { return status_; }
  Clock::time_point arrival() const { return arrival_; }
  bool empty() const { return params_.empty(); }
  // (name, value) in body order.
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }

  // True when the answer comes from the tie-line service and carries `name` = `value`.
  bool carries(const std::string& name, const std::string& value) const;

 private:
  static std::string key(const std::string& name, const std::string& value);

  std::string device_;
  int status_ = 0;
  Clock::time_point arrival_{};
  std::vector<std::pair<std::string, std::string>> params_;
  std::unordered_set<std::string> keys_;
};
