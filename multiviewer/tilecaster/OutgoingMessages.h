#pragma once
// The notifications tilecaster sends on "mv": the layout list, a head's
// layout change and a global settings change. Each returns -1 without
// sending below link state 2 (or, for a layout change, without an active
// layout on the head), else 0.
#include <cjson/cJSON.h>

#include <vector>

#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

int mv_ctrl_send_all_layouts();
// `forced` stamps the change with a fresh rand() so the router takes it
// even when nothing in it differs.
int mv_ctrl_send_layout_change(int head, int forced);
int mv_ctrl_send_global_settings_change(const std::vector<int>& affected_heads);

// The layoutChange member for a head (its record and active layout).
cJSON* build_layout_change(int head, int forced);
// Its "pipInfo": one object per PiP of `layout`, with the PiP's source from
// `sources` (a head's kHeadPips entries, indexed by layout PiP number - 1).
cJSON* layout_pip_info(const mvrender::mv_layout& layout, const pip_source* sources, bool swapped);

}  // namespace tilecaster
