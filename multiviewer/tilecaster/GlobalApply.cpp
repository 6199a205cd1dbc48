/*
 * Moves the pending global settings into the applied ones and restarts the affected heads when a
 * difference concerns them. Both sets live in the shared mvg state: global_apply compares them
 * field by field and sorts the changes into border, scaler and raster groups, which decide whether
 * heads are touched and which ones. The heads are then blanked, the ingress scalers programmed
 * from the applied values, and the layouts activated again, in that order.
 */
#include "multiviewer/tilecaster/GlobalApply.h"

#include <thread>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"

namespace tilecaster {

std::vector<int> global_apply_heads(bool scaler_c_too) {
  std::vector<int> heads;
  for (int n = 0; n < kHeadCount; n += 2) {
    mvl_head& h = mvc().mvl[n];
    if (!h.present || h.activated_layout_name.empty()) continue;
    log_msg(6, "ACTIVE LAYOUT: mvl.head_id: %d\n", h.head_id);
    if (!h.active) continue;
    const mvrender::mv_layout& L = *h.active;
    if (!(L.scalerAUsed || L.scalerBUsed || (L.scalerCUsed && scaler_c_too))) continue;
    // Reached only for heads that will be activated again. While invalid is set, head_apply
    // restores the shown layout's name instead of activating the requested one.
    if (h.retry_on_apply) h.invalid = 0;
    heads.push_back(n);
  }
  return heads;
}

std::vector<int> global_apply() {
  mv_globals& g = mvc().mvg;
  mv_apply_settings& pending = g.pending;
  mv_apply_settings& applied = g.applied;
  bool border = false;
  if (pending.border_overlap != applied.border_overlap) {
    applied.border_overlap = pending.border_overlap;
    // The widths are taken along here, so the width test below finds no difference and the change
    // is counted once.
    applied.border_width = pending.border_width;
    applied.tally_border_width = pending.tally_border_width;
    border = true;
  }
  // Widths matter to the heads only while borders lie inside the PiPs.
  if (pending.border_width != applied.border_width || pending.tally_border_width != applied.tally_border_width) {
    applied.border_width = pending.border_width;
    applied.tally_border_width = pending.tally_border_width;
    // Going from width 2 to 4 with border_overlap 0 stores the 4 but touches no head, and the
    // returned list is empty.
    if (applied.border_overlap != 0) border = true;
  }
  bool scalers = false;
  if (pending.scaler_a != applied.scaler_a) {
    applied.scaler_a = pending.scaler_a;
    scalers = true;
  }
  if (pending.scaler_b != applied.scaler_b) {
    applied.scaler_b = pending.scaler_b;
    scalers = true;
  }
  bool raster = false;
  if (pending.sd_aspect != applied.sd_aspect) {
    log_msg(6, "%s - line %d: mvc.mvg.sd_aspect apply %d\n", "GlobalApply.cpp", __LINE__, pending.sd_aspect);
    applied.sd_aspect = pending.sd_aspect;
    raster = true;
  }
  if (pending.aud_meter_std != applied.aud_meter_std) {
    log_msg(6, "%s - line %d: mvc.mvg.aud_meter_std apply %d\n", "GlobalApply.cpp", __LINE__, pending.aud_meter_std);
    applied.aud_meter_std = pending.aud_meter_std;
    raster = true;
  }
  std::vector<int> heads;
  if (border || scalers || raster) {
    // A change of scaler sizes alone leaves out heads that use only scaler C, as just A and B are
    // programmed below.
    heads = global_apply_heads(border || raster);
    mv_ctrl_send_global_settings_change(heads);
    // The router is given time to act on the change before the heads go
    // dark.
    const std::chrono::milliseconds wait = hub_settings().apply_wait;
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    blank_heads(heads);
    // Needs the applied border values, which were updated above. The scalers are programmed even
    // when the list of heads is empty.
    const int inset = applied_border_inset(g);
    init_ingress_pips(applied.scaler_a, 0, inset, applied.sd_aspect != 0);
    init_ingress_pips(applied.scaler_b, 1, inset, applied.sd_aspect != 0);
    reactivate_layouts(heads);
  }
  applied.scaler_a = pending.scaler_a;
  applied.scaler_b = pending.scaler_b;
  applied.border_overlap = pending.border_overlap;
  applied.border_width = pending.border_width;
  applied.tally_border_width = pending.tally_border_width;
  return heads;
}

// Copies the applied scaler and border values over the pending ones, so the next global_apply
// finds no difference in them.
void global_cancel() {
  mv_apply_settings& pending = mvc().mvg.pending;
  const mv_apply_settings& applied = mvc().mvg.applied;
  pending.scaler_a = applied.scaler_a;
  pending.scaler_b = applied.scaler_b;
  pending.border_overlap = applied.border_overlap;
  pending.border_width = applied.border_width;
  pending.tally_border_width = applied.tally_border_width;
}

}  // namespace tilecaster
