// "alarm" bodies from any bus client: every member is loaded as an alarm and
// only those that load reach the list; the list stays bounded and the wave
// LED rules keep stepping whatever the blink lists hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/alarm/TLKAlarm.h"
#include "common/util/Utilities.h"
#include "frontpaneld/DisplayConfiguration.h"
#include "frontpaneld/alarms/AlarmList.h"
#include "frontpaneld/alarms/WaveColour.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvix::setLogSink([](int, const std::string&) {});
  using namespace zorvix::frontpanel;
  CJSONPtr body(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  DisplayConfiguration configuration;
  AlarmList list;
  WaveColour wave(configuration, [](const RgbColour& c) {
    if (c.red < 0 || c.red > 255 || c.green < 0 || c.green > 255 || c.blue < 0 || c.blue > 255) std::abort();
  });
  const cJSON* alarms = cJSON_GetObjectItem(body.get(), "alarm");
  const cJSON* member = nullptr;
  size_t loaded = 0;
  cJSON_ArrayForEach(member, alarms) {
    if (!member->string) continue;
    TLKAlarm alarm(QLPOID("system", member->string), TLKAlarm::kOk, "", false);
    const size_t before = list.size();
    if (alarm.loadFromJSON(member) != 0) {
      if (list.size() != before) std::abort();
      continue;
    }
    ++loaded;
    list.addOrUpdate(alarm);
    CJSONPtr written(alarm.toJSON());
    if (!written) std::abort();
    for (int i = 0; i < 3; ++i) wave.step(list);
    list.nextToShow();
  }
  if (list.size() > loaded || list.size() > AlarmList::kMaxAlarms) std::abort();
  return 0;
}
