#pragma once
// tilecaster's side of the caption engine: the engine and its caption file
// log (made at start-up, the ring drained on every tick), and the
// subscription of each caption and replay-status box of a shown layout to
// the ANC channel of its PiP's source. A box's subscription lives in the box
// and goes with its layout. Main thread only.
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"
#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

// What a box's listener keeps: the last windows (or replay status) reported.
struct CaptionBoxState {
  multiview::CaptionSubscription subscription;
  int head = 0;
  bool vexlor = false;
  std::vector<multiview::CaptionWindow> windows;
  multiview::VexlorEventKind vexlor_kind = multiview::VexlorEventKind::Clear;
  multiview::VexlorRecord vexlor_record;
  int reports = 0;
};

multiview::CaptionRuntimeEngine* caption_engine();
multiview::CaptionLog* caption_log();

// Start-up: the caption file log ("/tmp/captionLog", 1 MiB) with its writer
// thread, then the engine on `ring`. False (logged) when the ring cannot be
// mapped yet; captions_tick tries again.
bool captions_start(const std::string& ring);
// Stops the writer, drops the engine and the log.
void captions_stop();
// Tests: an engine of their own (with or without a log).
void captions_use(std::unique_ptr<multiview::CaptionRuntimeEngine> engine);
// One ring pass (and, while it is missing, another try at the engine), then
// the watched channels registered when they changed.
void captions_tick();

// How the watched channel list reaches the link daemon (tests replace it;
// empty: the process's QSLI client).
void captions_set_registrar(multiview::CaptionRuntimeEngine::ChannelRegistrar registrar);
// Registers the watched channels when they changed since the last time.
bool captions_register_changed();

// Subscribes `box` of `head` to `channel` (none: released, channel 0) by
// its caption format, or as a replay-status box; a listener it had is sent
// a Clear first. False when the channel was refused (logged; released).
bool caption_box_subscribe(int head, mvrender::mv_text_box& box, bool vexlor, const int* channel);
// The box's listener state; null without a subscription.
const CaptionBoxState* caption_box_state(const mvrender::mv_text_box& box);

}  // namespace tilecaster
