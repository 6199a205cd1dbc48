#pragma once
// Captions and replay-server status drawn into a head's caption and
// replay-status boxes. The listeners turn the decoders' caption windows and
// the replay server's change events into head writes: a row's text is drawn
// into the row's own bitmap in the head's DDR and the row's object is
// switched between that bitmap and the layout's blank buffer. Scrolling and
// clearing move display words between a box's objects in one object-block
// write and draw nothing. Everything runs on the main thread, inside the
// decoders' reports.
//
// A listener is bound to (head, box index) and to the layout active on the
// head when it was made: once that layout is replaced the listener does
// nothing, so a subscription the dispatch has not yet replaced never draws
// into another layout. Rows whose objects do not follow one another (a
// layout that ran out of object indexes) and timecode values past the glyph
// tables are never written outside the box or read outside the tables:
// such timecodes show the blank object.
//
// For the bus dispatch, per PiP whose source status names an ANC channel:
//
//   clearCaptionBox(head, box);  // whenever the subscription is replaced
//   captionBox.subscription =
//       subscribeCaptionBox(*engine.getConsumer(channel), head, box);
//
// and the same with clearReplayBox / subscribeReplayBox for the PiP's
// replay-status box. `box` is the index of the box in the head's active
// layout (`captions` or `vexlors`).
#include <cstddef>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/CaptionWindow.h"
#include "multiviewer/tilecaster/captions/Vexlor.h"
#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

// The listener of caption box `box` of the layout now active on `head`.
multiview::CaptionWindowListener captionWindowListener(int head, size_t box);
// The listener of replay-status box `box` of the layout now active on `head`.
multiview::VexlorListener vexlorListener(int head, size_t box);

// Subscribes caption box `box` of the head's active layout to `consumer`
// with the registration its caption format selects (0 onAuto, 1 onCEA608,
// 2 onCEA708, 3 onOP47). Throws std::runtime_error when the head has no
// active layout or no such box, and what the consumer's registration throws.
multiview::CaptionSubscription subscribeCaptionBox(multiview::CaptionConsumer& consumer, int head, size_t box);
// The same for replay-status box `box` (onVexlor).
multiview::CaptionSubscription subscribeReplayBox(multiview::CaptionConsumer& consumer, int head, size_t box);

// A Clear window to caption box `box` / a clear event to replay-status box
// `box` of the head's active layout, as the box's listener takes them;
// nothing when there is no such box.
void clearCaptionBox(int head, size_t box);
void clearReplayBox(int head, size_t box);

// The drawing itself, on a layout shown on `head` (the listeners resolve
// their box and call these).
void showCaptionWindows(int head, mvrender::mv_layout& layout, mvrender::mv_caption_box& box,
                        const std::vector<multiview::CaptionWindow>& windows);
void showReplayStatus(int head, mvrender::mv_layout& layout, size_t box, const multiview::VexlorChangeEvent& event);

}  // namespace tilecaster
