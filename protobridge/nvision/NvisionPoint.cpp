/*
 * Loads, saves and copies the wire offset of an NVISION link and reads the clock its time-outs
 * use. Loading, saving and updating each let the base class do its part first.
 */
#include "protobridge/nvision/NvisionPoint.h"

#include <ctime>
#include <typeinfo>

#include "common/util/Utilities.h"
#include "platform/Log.h"

using zorvix::zlog;

int NvisionPoint::loadFromJSON(const cJSON* json) {
  const int result = ThirdPartyConnectionPoint::loadFromJSON(json);
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json, "details");
  int offset = 0;
  // Without "details" or "offset" the present offset stays. The log reads the value back because
  // storing it wraps: 300 becomes 44.
  if (cJSON_IsObject(details) && getIntItem(details, "offset", offset)) {
    setOffset(offset);
    zlog(LOG_INFO, "%s offset = %d\n", logName_, getOffset());
  }
  return result;
}

cJSON* NvisionPoint::toJSON() const {
  cJSON* json = ThirdPartyConnectionPoint::toJSON();
  cJSON* details = cJSON_AddObjectToObject(json, "details");
  cJSON_AddNumberToObject(details, "offset", getOffset());
  return json;
}

void NvisionPoint::update(ConnectionPoint& other) {
  ThirdPartyConnectionPoint::update(other);
  auto* nvision = dynamic_cast<NvisionPoint*>(&other);
  // The cast alone would accept any NVISION point; comparing the exact types keeps a serial link
  // from taking over an Ethernet link's offset.
  if (nvision && typeid(*nvision) == typeid(*this)) {
    setOffset(nvision->getOffset());
    zlog(LOG_INFO, "%s offset = %d\n", logName_, getOffset());
  }
}

long long NvisionPoint::nowMs() const {
  timespec now{};
  if (clock_) {
    now = clock_();
  } else {
    clock_gettime(CLOCK_MONOTONIC, &now);
  }
  // 2 s and 345678901 ns give 2345; the fraction is cut off, not rounded.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
