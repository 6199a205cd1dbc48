/*
 * Feeds decoded captions and replay status into the boxes of the shown layouts. One process-wide
 * Captions object holds the log, its writer thread and the engine; captions_start fills it, and
 * captions_tick drains the ring and registers changed channels. caption_box_subscribe ties a box
 * to a channel: reports run from the engine's consumer into the box's CaptionBoxState and, for a
 * box in the active layout, on to the head. The engine and the writer hold plain pointers to the
 * log, so both have to be gone before it is freed.
 */
#include "multiviewer/tilecaster/CaptionBoxes.h"

#include <syslog.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/CaptionDisplay.h"
#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster {

namespace {

using multiview::CaptionWindow;

constexpr unsigned kRetryTicks = 25;  // five seconds between tries at the ring

struct Captions {
  std::unique_ptr<multiview::CaptionLog> log;
  std::thread writer;
  std::unique_ptr<multiview::CaptionRuntimeEngine> engine;
  multiview::CaptionRuntimeEngine::ChannelRegistrar registrar;
  std::string ring;
  unsigned ticks = 0;
  // The process may end from anywhere (exit on the parent's death): the
  // writer is stopped and joined before its log goes.
  ~Captions() {
    engine.reset();
    if (log) log->stop();
    if (writer.joinable()) writer.join();
  }
};

// Built on first use and destroyed at process exit, which is when the destructor above does its
// work.
Captions& captions() {
  static Captions c;
  return c;
}

// The log pointer may be null, when the log could not be opened. If the constructor throws,
// c.engine keeps its former value and the caller may try again.
bool openEngine() {
  Captions& c = captions();
  try {
    c.engine = std::make_unique<multiview::CaptionRuntimeEngine>(c.ring, c.log.get());
    return true;
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "Error opening the caption ring %s: %s\n", log_text(c.ring).c_str(), log_text(e.what()).c_str());
    return false;
  }
}

// The cast is unchecked: a box's subscription has to hold a CaptionBoxState or nothing.
std::shared_ptr<CaptionBoxState> stateOf(const mvrender::mv_text_box& box) {
  return std::static_pointer_cast<CaptionBoxState>(box.subscription);
}

// Where `box` stands in the head's shown layout (its caption or replay-status
// boxes); -1 when it is not one of them.
long boxIndex(int head, const mvrender::mv_text_box& box, bool vexlor) {
  // Boxes are compared by address, so the caller must pass the element of the active layout
  // itself; a copy with the same content gives -1.
  const mvrender::mv_layout* L = head >= 0 && head < kHeadCount ? mvc().mvl[head].active.get() : nullptr;
  if (!L) return -1;
  const auto& boxes = vexlor ? L->vexlors : L->captions;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (&boxes[i] == &box) return long(i);
  return -1;
}

// Blanks what the box's listener shows, on the head as in its state.
void clearBox(CaptionBoxState& s, long index) {
  if (s.vexlor) {
    s.vexlor_kind = multiview::VexlorEventKind::Clear;
    if (index >= 0) clearReplayBox(s.head, size_t(index));
  } else {
    CaptionWindow clear;
    clear.event = multiview::WindowChangeEvent::Clear;
    s.windows.assign(1, clear);
    if (index >= 0) clearCaptionBox(s.head, size_t(index));
  }
  ++s.reports;
}

}  // namespace

multiview::CaptionRuntimeEngine* caption_engine() { return captions().engine.get(); }
multiview::CaptionLog* caption_log() { return captions().log.get(); }

bool captions_start(const std::string& ring) {
  // Makes a second start possible: assigning to a std::thread that is still joinable would end the
  // process.
  captions_stop();
  Captions& c = captions();
  // Kept even if opening fails below, because captions_tick needs the name for its later tries.
  c.ring = ring;
  try {
    c.log = std::make_unique<multiview::CaptionFileLog>("/tmp", "captionLog", 0x100000);
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "Error opening the caption log: %s\n", log_text(e.what()).c_str());
  }
  if (c.log) {
    try {
      // The thread gets the bare log pointer, so the log must stay alive until the join. If no
      // thread can be started the log object remains, without a writer.
      c.writer = std::thread([log = c.log.get()] { log->run(); });
    } catch (const std::system_error& e) {
      log_msg(LOG_ERR, "Error in caption log thread: %s. Logging disabled\n", e.what());
    }
  }
  return openEngine();
}

void captions_stop() {
  Captions& c = captions();
  // The order matters: the engine goes first because it uses the log, stop() lets run() return so
  // that the join can finish, and the log is freed last.
  c.engine.reset();
  if (c.log) c.log->stop();
  if (c.writer.joinable()) c.writer.join();
  c.log.reset();
}

void captions_use(std::unique_ptr<multiview::CaptionRuntimeEngine> engine) { captions().engine = std::move(engine); }

void captions_tick() {
  Captions& c = captions();
  if (!c.engine) {
    // Without a ring name the ticks are not counted. Otherwise each 25th tick tries again, and a
    // successful try goes on to drain the ring in the same tick.
    if (c.ring.empty() || ++c.ticks % kRetryTicks != 0 || !openEngine()) return;
  }
  c.engine->processRing();
  // A layout shown from the hub drops its predecessor's subscriptions.
  captions_register_changed();
}

void captions_set_registrar(multiview::CaptionRuntimeEngine::ChannelRegistrar registrar) {
  captions().registrar = std::move(registrar);
}

bool captions_register_changed() {
  Captions& c = captions();
  return c.engine && c.engine->registerChangedChannels(c.registrar);
}

// Any old listener is cleared first. A null channel then releases the box; otherwise a new state
// is built and put into the box once its subscription exists. Failure leaves the box as if no
// channel had been given, but returns false.
bool caption_box_subscribe(int head, mvrender::mv_text_box& box, bool vexlor, const int* channel) {
  const long index = boxIndex(head, box, vexlor);
  if (const std::shared_ptr<CaptionBoxState> old = stateOf(box)) clearBox(*old, index);
  if (!channel) {
    box.subscription.reset();
    box.anc_channel = 0;
    return true;
  }
  multiview::CaptionRuntimeEngine* engine = caption_engine();
  try {
    // Thrown so that a missing engine takes the same path as a refused channel: logged, and the
    // box released.
    if (!engine) throw std::runtime_error("no caption engine");
    const std::shared_ptr<multiview::CaptionConsumer> consumer = engine->getConsumer(*channel);
    auto state = std::make_shared<CaptionBoxState>();
    state->head = head;
    state->vexlor = vexlor;
    // The listener holds no reference to its state: the state owns the
    // subscription, and the box owns the state.
    // Each report is kept and drawn into the box on the head.
    CaptionBoxState* s = state.get();
    multiview::CaptionWindowListener draw;
    multiview::VexlorListener drawReplay;
    // The index is fixed now, for the layout shown at this moment. For a box outside it the
    // listener stays empty, and reports are kept in the state without being drawn.
    if (index >= 0 && !vexlor) draw = captionWindowListener(head, size_t(index));
    if (index >= 0 && vexlor) drawReplay = vexlorListener(head, size_t(index));
    auto windows = [s, draw](const std::vector<CaptionWindow>& w) {
      s->windows = w;
      ++s->reports;
      if (draw) draw(w);
    };
    if (vexlor) {
      state->subscription = consumer->onVexlor([s, drawReplay](const multiview::VexlorChangeEvent& e) {
        s->vexlor_kind = e.kind;
        // An event without a current record changes the kind but leaves the last record in place.
        if (e.current) s->vexlor_record = *e.current;
        ++s->reports;
        if (drawReplay) drawReplay(e);
      });
    } else {
      // 1 is CEA-608, 2 is CEA-708 and 3 is OP-47; any other value leaves the choice to onAuto.
      switch (box.caption_format) {
        case 1: state->subscription = consumer->onCEA608(windows); break;
        case 2: state->subscription = consumer->onCEA708(windows); break;
        case 3: state->subscription = consumer->onOP47(windows); break;
        default: state->subscription = consumer->onAuto(windows); break;
      }
    }
    box.anc_channel = *channel;
    box.subscription = std::move(state);  // releases the old one
    return true;
  } catch (const std::exception& e) {
    log_msg(LOG_ERR, "Error registering caption consumer: %s\n", log_text(e.what()).c_str());
    box.subscription.reset();
    box.anc_channel = 0;
    return false;
  }
}

// The pointer is borrowed: it is valid until the box is subscribed again, released or destroyed.
const CaptionBoxState* caption_box_state(const mvrender::mv_text_box& box) {
  return static_cast<const CaptionBoxState*>(box.subscription.get());
}

}  // namespace tilecaster
