#include "Switchboard/take/DeviceAnswer.h"

#include <cmath>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalHeader.h"

DeviceAnswer::DeviceAnswer(std::string device, unsigned verb, const cJSON* body, Clock::time_point arrival)
    : device_(std::move(device)), arrival_(arrival) {
  if (verb == VERB_NOT) {
    status_ = STATUS_OK;
  } else {
    const cJSON* code = cJSON_GetObjectItemCaseSensitive(body, "statusCode");
    // A code that is no whole number in int range is no known code.
    if (cJSON_IsNumber(code) && std::isfinite(code->valuedouble) && code->valuedouble == std::floor(code->valuedouble) &&
        std::fabs(code->valuedouble) < 2.0e9) {
      status_ = toStatusCode(static_cast<int>(code->valuedouble));
    }
  }
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (!cJSON_IsObject(param)) return;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, param) {
    if (member->string == nullptr || !cJSON_IsString(member)) continue;
    params_.emplace_back(member->string, member->valuestring);
    if (device_ == kTieline) keys_.insert(key(member->string, member->valuestring));
  }
}

bool DeviceAnswer::carries(const std::string& name, const std::string& value) const {
  return keys_.count(key(name, value)) != 0;
}

std::string DeviceAnswer::key(const std::string& name, const std::string& value) {
  // Names and values from cJSON are C strings, so a NUL cannot occur in either.
  std::string joined;
  joined.reserve(name.size() + value.size() + 1);
  joined.append(name).push_back('\0');
  joined.append(value);
  return joined;
}
