// Clock definitions come from outside the system, in /zelk/etc/sys_clock.json
// and in "systemClockInfo" (and commands in "mvClock"): the first byte picks
// the road, the rest is the text. Whatever it holds, the table stays within
// its 240 records and every clock shows a time its glyphs can draw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/SysClock.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    log_open("fuzz", 0, 0, 0);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  tilecaster::ClockEngine engine;
  engine.now = [] { return static_cast<time_t>(1797330030); };
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    tilecaster::sys_clocks_load_text(engine, text);
  } else if (cJSON* root = cJSON_Parse(text.c_str())) {
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(root, "systemClockInfo");
    tilecaster::clocks_system_info(engine, info ? info : root);
    tilecaster::clocks_system_info(engine, info ? info : root);
    std::string line = tilecaster::clocks_mv_clock(engine, cJSON_GetObjectItemCaseSensitive(root, "mvClock"));
    check(line.empty() || line.back() == '\n');
    cJSON_Delete(root);
  }
  check(tilecaster::clocks_in_use(engine) <= tilecaster::kSysClocks);
  for (int id = 1; id <= 8; ++id) tilecaster::clock_command(engine, 1, id);
  std::string report;
  for (int i = 0; i < 3; ++i) tilecaster::clocks_step(engine, 59, &report);
  tilecaster::clocks_step(engine, 100 * 3600, &report);
  const int n = tilecaster::clocks_in_use(engine);
  for (int i = 0; i < n; ++i) {
    const auto& t = engine.clocks[i].current;
    check(t.h >= 0 && t.h <= 99 && t.m >= 0 && t.m < 60 && t.s >= 0 && t.s < 60);
  }
  return 0;
}
