#include "multiviewer/tilecaster/HeadLines.h"

#include <utility>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HubLines.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"

namespace tilecaster {

namespace {

constexpr unsigned long kLastHead = kHeadCount - 1;

void sendHead(int head, const char* key, const std::string& value) {
  hub_send("head" + std::to_string(head) + "." + key + "=" + value + "\n");
}

// Only the first layout of a head after start-up is shown without an apply.
void takeFirstLayoutFlag(int head) {
  mvl_head& h = mvc().mvl[head];
  h.activate = mvc().first_layout[head];
  mvc().first_layout[head] = 0;
}

// The request's verification failed, or its file could not be built: the
// head keeps what it shows, and the next apply tells the hub so.
void refuse(int head) {
  mvl_head& h = mvc().mvl[head];
  h.invalid = 1;
  h.processing = 0;
  h.activate = 0;
  sendHead(head, "wip", "0");
  sendHead(head, "layout", h.requested_layout);
}

// Loads `name` as the head's pending layout (the earlier one goes either
// way) and lets it show when its activate flag allows.
void loadAndTest(int head, const std::string& name, bool swapped) {
  mvl_head& h = mvc().mvl[head];
  h.pending.reset();
  h.pending_swapped = false;
  if (!load_pending_layout(head, name, -1, swapped)) {
    // Below link state 2 nothing is loaded yet: the requested name waits
    // for the head map. Otherwise the file did not build.
    if (mvc().bus.state >= 2) {
      refuse(head);
    } else {
      h.processing = 0;
    }
    return;
  }
  testAndActivateLayout(head, 0);
}

}  // namespace

void head_layout_request(unsigned long head, const std::string& name) {
  if (head > kLastHead || name.empty()) return;
  const int n = static_cast<int>(head);
  mvl_head& h = mvc().mvl[n];
  // Whole names: "Quad" replaces a pending "Quad2".
  if (h.requested_layout == name) return;
  if (h.requested_layout != h.activated_layout_name && h.processing) {
    log_msg(4, "Head %d's current layout processing NOT done yet. Ignore new layout name %s\n", n,
            log_text(name).c_str());
    log_msg(4, "Current processing %s vs new %s, mvl->processing = %d\n", log_text(h.requested_layout).c_str(),
            log_text(h.activated_layout_name).c_str(), h.processing);
    sendHead(n, "layout", h.requested_layout);
    return;
  }
  h.activate = 0;
  h.requested_layout = name;
  h.built_in_substituted = false;
  if (!mvl_head_usable(h) || !mvc().ev_comm) return;
  sendHead(n, "wip", "1");
  const int result = verify_layout_state(name, -1);
  if (result == -1) {
    if (verify_layout_state(kNoLayoutSelected, -1) < 0)
      layout_write_default(kNoLayoutSelected, mvc().mvg.applied.scaler_a, mvc().mvg.applied.scaler_b);
    h.invalid = 0;
    takeFirstLayoutFlag(n);
    loadAndTest(n, kNoLayoutSelected, false);
    h.built_in_substituted = h.requested_layout == kNoLayoutSelected;
    return;
  }
  if (result < 1) {
    refuse(n);
    return;
  }
  h.retry_on_apply = false;
  h.invalid = 0;
  takeFirstLayoutFlag(n);
  loadAndTest(n, name, result == 2);
}

void head_pip_source(unsigned long head, unsigned long pip, int source, int mode) {
  if (head > kLastHead || head % 2 != 0 || pip >= static_cast<unsigned long>(kHeadPips)) return;
  for (const unsigned long k : {head, head + 1}) {
    pip_source& p = mvc().mvl[k].pips[pip];
    p.source = source;
    p.mode = mode;
  }
}

void head_audio_monitor(unsigned long head, int value) {
  if (head > kLastHead || head % 2 != 0) return;
  mvc().mvl[head].audio_monitor = value;
  mvc().mvl[head + 1].audio_monitor = value;
}

void head_apply(unsigned long head) {
  if (head > kLastHead) return;
  const int n = static_cast<int>(head);
  mvl_head& h = mvc().mvl[n];
  const bool layoutChanged = mvl_head_usable(h) && !h.processing && h.requested_layout != h.activated_layout_name;
  if (layoutChanged) log_msg(6, "%s - line %d: - %s layoutChanged = 1\n", "HeadLines.cpp", __LINE__, "mv_core_cb");
  bool changed = false;
  for (int p = 0; p < kHeadPips; ++p) {
    pip_source& s = h.pips[p];
    if (s.source == s.applied_source && s.mode == s.applied_mode) continue;
    s.applied_source = s.source;
    s.applied_mode = s.mode;
    hub_send("head" + std::to_string(n) + "pip" + std::to_string(p) + ".source=" + std::to_string(s.source) + " " +
             pip_mode_text(s.mode) + "\n");
    changed = true;
  }
  if (h.audio_monitor != h.applied_audio_monitor) {
    h.applied_audio_monitor = h.audio_monitor;
    sendHead(n, "am_set", std::to_string(h.audio_monitor));
    changed = true;
  }
  // A missing layout asked for while the head shows the built-in one
  // already: nothing is drawn, but the hub, which still holds the name it
  // asked for, hears which layout the head keeps.
  const bool substituted = std::exchange(h.built_in_substituted, false);
  if (substituted && !layoutChanged && !h.processing && h.requested_layout == h.activated_layout_name)
    sendHead(n, "layout", h.activated_layout_name);
  if (!changed && !layoutChanged) return;
  if (!layoutChanged) {
    if (mv_ctrl_send_layout_change(n, 0) != 0)
      log_msg(6, "%s - line %d: - %s Failed to send AM or PIP Src Setting change request\n", "HeadLines.cpp", __LINE__,
              "mv_core_cb");
    return;
  }
  if (!h.invalid) {
    h.activate = 1;
    testAndActivateLayout(n, 0);
    return;
  }
  // The hub takes an apply as the layout activated: it hears which one the
  // head still shows.
  if (!h.activated_layout_name.empty()) sendHead(n, "activated_layout", h.activated_layout_name);
  sendHead(n, "layout", h.activated_layout_name);
  log_msg(6, "Invalid requested layout %s, restore %s for head %d\n", log_text(h.requested_layout).c_str(),
          log_text(h.activated_layout_name).c_str(), n);
}

void head_cancel(unsigned long head) {
  if (head > kLastHead) return;
  const int n = static_cast<int>(head);
  const mvl_head& h = mvc().mvl[n];
  if (!mvl_head_usable(h) || h.activated_layout_name.empty()) return;
  sendHead(n, "layout", h.activated_layout_name);
  log_msg(6, "Cancel layout %s, restore %s for head %d\n", log_text(h.requested_layout).c_str(),
          log_text(h.activated_layout_name).c_str(), n);
}

}  // namespace tilecaster
