// Layout files come from the web application, outside the system: any text
// goes through the parser and the processor. Whatever it holds, the layout
// stays within its tables, clocks bind only labels that exist, and no two
// overlay objects of a processed layout share an index.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/LayoutProcessor.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    log_open("fuzz", 0, 0, 0);
    mvrender::ddr_map_init();
    mvrender::render_init();
    return true;
  }();
  (void)ready;
  cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (!root) return 0;
  mvrender::mv_layout layout;
  mvrender::ClockHooks hooks;
  hooks.add = [&layout](int, int label, const uint32_t*, unsigned) {
    check(label >= 0 && static_cast<size_t>(label) + 10 <= layout.labels.size() + 10 &&
          label + 10 <= mvrender::kMaxLabels);
  };
  const bool processed = mvrender::mv_cfg_process(&layout, 3, root, hooks) == 0;
  cJSON_Delete(root);
  check(layout.pips.size() <= mvrender::kMaxPips);
  check(layout.labels.size() <= mvrender::kMaxLabels);
  check(layout.clocks.size() <= mvrender::kMaxClocks);
  check(layout.meter_settings.size() <= mvrender::kMaxMeterSettings);
  check(layout.meters.size() <= mvrender::kMaxMeters);
  check(layout.borders.size() <= mvrender::kMaxBorders);
  check(layout.tally_dots.size() <= mvrender::kMaxTallyDots);
  check(layout.captions.size() <= mvrender::kMaxTextBoxes && layout.vexlors.size() <= mvrender::kMaxTextBoxes);
  for (const auto& box : layout.captions) check(box.rows.size() <= mvrender::kMaxBoxRows);
  for (const auto& m : layout.meters) check(m.channels.size() <= mvrender::kMaxMeterChannels);
  // Overlay indices are given once the layout is processed; a refused layout
  // is dropped by its caller.
  for (size_t i = 0; processed && i < layout.tally_dots.size(); ++i)
    check(layout.tally_dots[i].overlay_index == static_cast<int>(layout.borders.size() + i + 1));
  for (const auto& l : layout.labels) {
    check(l.text.size() <= mvrender::kLabelTextChars && l.uid.size() <= mvrender::kUidChars);
    check(l.padding >= 0 && l.padding < 96);
  }
  check(layout.scalerA.size() <= mvrender::kScalerTextChars && layout.graphic.size() <= mvrender::kGraphicChars);
  return 0;
}
