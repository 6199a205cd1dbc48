/*
 * Builds JSON notifications from the shared control record and sends them over the bus as "NOT"
 * messages on "mv". Each sender checks the link state before it builds anything, then passes its
 * finished value to one helper that wraps it under a member name. The layout change is assembled
 * in two steps, the head's own fields first and then the list describing its PiPs.
 */
#include "multiviewer/tilecaster/OutgoingMessages.h"

#include <cstdio>
#include <cstdlib>

#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster {

cJSON* layout_pip_info(const mvrender::mv_layout& layout, const pip_source* sources, bool swapped) {
  cJSON* list = cJSON_CreateArray();
  for (size_t p = 0; p < layout.pips.size(); ++p) {
    const mvrender::mv_pip& pip = layout.pips[p];
    cJSON* info = cJSON_CreateObject();
    cJSON_AddNumberToObject(info, "pip", pip.display_num);
    cJSON_AddNumberToObject(info, "layoutPipNum", layout.use1v2PipNums ? pip.display_num : pip.num);
    if (pip.system_pip > 0) cJSON_AddNumberToObject(info, "systemPip", pip.system_pip);
    int offset = pip.scaler_offset == -1 ? 0 : pip.scaler_offset;
    // Swapping exchanges the two offsets: 0 becomes 518 and any other value becomes 0. An unset
    // offset of -1 has already been turned into 0, so it becomes 518 too.
    if (swapped) offset = offset == 0 ? 518 : 0;
    cJSON_AddNumberToObject(info, "scalerOffset", offset);
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", pip.width, pip.height);
    cJSON_AddStringToObject(info, "size", size);
    // PiP numbers start at 1. A number outside 1..kHeadPips has no entry in `sources` and is
    // reported as "normal".
    const pip_source* source = pip.num >= 1 && pip.num <= kHeadPips ? &sources[pip.num - 1] : nullptr;
    if (source && source->mode == kPipSource) {
      cJSON_AddStringToObject(info, "mode", "source");
      cJSON_AddNumberToObject(info, "source", source->source);
    } else if (source && source->mode == kPipFollow) {
      cJSON_AddStringToObject(info, "mode", "follow");
      cJSON_AddNumberToObject(info, "dest", source->source);
    } else {
      cJSON_AddStringToObject(info, "mode", "normal");
    }
    // A meter belongs to the first PiP of its group; its bars are numbered
    // across all meters of the layout.
    cJSON* bars = cJSON_CreateArray();
    // Advances over the channels of other PiPs' meters too. With two meters of two channels each,
    // the second meter's bars get ids 2 and 3, whichever PiP owns them.
    int running = 0;
    for (const mvrender::mv_audio_meter& meter : layout.meters) {
      size_t owner = 0;
      while (owner < layout.pips.size() && layout.pips[owner].group != meter.group) ++owner;
      // A meter whose group matches no PiP goes to the first PiP, so its bars are still reported.
      if (owner == layout.pips.size()) owner = 0;
      for (size_t c = 0; c < meter.channels.size(); ++c, ++running) {
        if (owner != p) continue;
        cJSON* bar = cJSON_CreateObject();
        cJSON_AddNumberToObject(bar, "id", running);
        cJSON_AddNumberToObject(bar, "channel", meter.channels[c]);
        cJSON_AddItemToArray(bars, bar);
      }
    }
    if (cJSON_GetArraySize(bars) > 0) {
      cJSON_AddItemToObject(info, "audioBars", bars);
    } else {
      cJSON_Delete(bars);
    }
    cJSON_AddItemToArray(list, info);
  }
  return list;
}

namespace {

// Takes over `value`: it becomes part of `param`, so the caller must not delete it.
int sendParam(const char* member, cJSON* value) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, member, value);
  send_tolka_message(mvc().bus, mvc().ev_comm, "NOT", "mv", param);
  return 0;
}

}  // namespace

int mv_ctrl_send_all_layouts() {
  if (mvc().bus.state < 2) return -1;
  return sendParam("all_layouts", layout_index_to_json(mvc().layouts));
}

// Indexes the record without a range check; the caller must pass a head from 0 to kHeadCount - 1.
// A head without an active layout gets an empty "pipInfo".
cJSON* build_layout_change(int head, int forced) {
  const mvl_head& h = mvc().mvl[head];
  cJSON* change = cJSON_CreateObject();
  cJSON_AddStringToObject(change, "id", h.id_text);
  cJSON_AddStringToObject(change, "layout", h.activated_layout_name.c_str());
  cJSON_AddNumberToObject(change, "audio_setting", h.audio_monitor);
  cJSON_AddNumberToObject(change, "force_stamp", forced ? forced * std::rand() : 0);
  cJSON_AddItemToObject(change, "pipInfo", h.active ? layout_pip_info(*h.active, h.pips, h.active_swapped) : cJSON_CreateArray());
  return change;
}

int mv_ctrl_send_layout_change(int head, int forced) {
  if (mvc().bus.state < 2) {
    std::printf("MV is still initializing. Layout changes not sent.\n");
    return -1;
  }
  // The range is tested before the record is indexed, so a bad head number ends here.
  if (head < 0 || head >= kHeadCount || !mvc().mvl[head].active) {
    std::printf("No active layout selected. Layout changes not sent.\n");
    return -1;
  }
  return sendParam("layoutChange", build_layout_change(head, forced));
}

int mv_ctrl_send_global_settings_change(const std::vector<int>& affected_heads) {
  if (mvc().bus.state < 2) return -1;
  cJSON* change = cJSON_CreateObject();
  cJSON_AddNumberToObject(change, "scalerA", mvc().mvg.applied.scaler_a);
  cJSON_AddNumberToObject(change, "scalerB", mvc().mvg.applied.scaler_b);
  cJSON* heads = cJSON_AddArrayToObject(change, "affectedHeads");
  for (const int h : affected_heads) cJSON_AddItemToArray(heads, cJSON_CreateNumber(h));
  return sendParam("globalSettingsChange", change);
}

}  // namespace tilecaster
