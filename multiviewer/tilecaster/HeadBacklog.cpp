/*
 * Holds back layout requests and applies per head and later replays them through the head-line
 * handlers. One static Backlog carries the steps, the number of heads that have any, and the times
 * of the first and latest kept line, which are shared by all heads. Each incoming line passes
 * keeps, then noteKept, and only then is stored, because noteKept must see whether the head was
 * still empty.
 */
#include "multiviewer/tilecaster/HeadBacklog.h"

#include <optional>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/HeadLines.h"
#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster {

namespace {

using Clock = std::chrono::steady_clock;

// The lines A, apply, B, apply, C leave applied_request B, apply set and trailing_request C; A is
// dropped.
struct HeadSteps {
  std::optional<std::string> applied_request;  // the request the apply applies
  bool apply = false;
  std::optional<std::string> trailing_request;  // requested after the apply
  bool empty() const { return !applied_request && !apply && !trailing_request; }
};

struct Backlog {
  HeadSteps heads[kHeadCount];
  int kept = 0;  // heads with steps
  Clock::time_point oldest{};
  Clock::time_point latest{};
  unsigned long collapsed = 0;  // lines folded into a later one, for the log
};

Backlog& backlog() {
  static Backlog b;
  return b;
}

std::function<Clock::time_point()>& clock() {
  static std::function<Clock::time_point()> now = [] { return Clock::now(); };
  return now;
}

// Whether the line for `head` goes into the backlog.
bool keeps(unsigned long head, bool more_waiting) {
  if (head >= static_cast<unsigned long>(kHeadCount)) return false;
  // A head with kept steps also keeps a line that arrives alone, or that line would overtake them.
  const bool kept = !backlog().heads[head].empty();
  if (!more_waiting && !kept) return false;
  // The first layout of a head is shown as soon as it is asked for.
  if (mvc().first_layout[head] != 0) {
    // The caller handles this line at once, so whatever is kept for the head has to run first.
    backlog_run_head(head);
    return false;
  }
  return true;
}

void noteKept(unsigned long head) {
  Backlog& b = backlog();
  b.latest = clock()();
  if (b.heads[head].empty()) {
    // Set only when the first head gets steps; later lines do not move it, so the maximum age
    // holds under a steady stream.
    if (b.kept++ == 0) b.oldest = b.latest;
  } else {
    ++b.collapsed;
  }
}

}  // namespace

bool backlog_layout_request(unsigned long head, const std::string& name, bool more_waiting) {
  if (name.empty() || !keeps(head, more_waiting)) return false;
  noteKept(head);
  // An unapplied request is replaced by the next one, as the pending layout
  // would be.
  backlog().heads[head].trailing_request = name;
  return true;
}

bool backlog_apply(unsigned long head, bool more_waiting) {
  if (!keeps(head, more_waiting)) return false;
  noteKept(head);
  HeadSteps& s = backlog().heads[head];
  if (s.trailing_request) {
    s.applied_request = std::move(s.trailing_request);
    // Moving from an optional leaves it engaged, so without the reset an empty name would count as
    // a later request. An apply with no new request keeps the earlier applied_request.
    s.trailing_request.reset();
  }
  s.apply = true;
  return true;
}

void backlog_run_head(unsigned long head) {
  if (head >= static_cast<unsigned long>(kHeadCount)) return;
  Backlog& b = backlog();
  if (b.heads[head].empty()) return;
  // The steps are taken out and the slot emptied before any handler runs, so the head already
  // counts as empty during the calls.
  const HeadSteps s = std::move(b.heads[head]);
  b.heads[head] = HeadSteps{};
  if (--b.kept == 0 && b.collapsed > 0) {
    log_msg(6, "%lu layout lines were folded into later ones\n", b.collapsed);
    b.collapsed = 0;
  }
  if (s.applied_request) head_layout_request(head, *s.applied_request);
  if (s.apply) head_apply(head);
  if (s.trailing_request) head_layout_request(head, *s.trailing_request);
}

void backlog_run_all() {
  // Heads run in index order, not in order of arrival, and the loop ends once nothing is kept.
  for (int h = 0; h < kHeadCount && backlog().kept > 0; ++h) backlog_run_head(static_cast<unsigned long>(h));
}

void backlog_run_if_old() {
  if (backlog().kept > 0 && clock()() - backlog().oldest >= kBacklogMaxAge) backlog_run_all();
}

void backlog_run_if_quiet() {
  const Backlog& b = backlog();
  if (b.kept > 0 && clock()() - b.latest >= kBacklogQuiet) {
    backlog_run_all();
  } else {
    backlog_run_if_old();
  }
}

bool backlog_empty() { return backlog().kept == 0; }

void backlog_reset() {
  // Kept steps are dropped here without being run.
  backlog() = Backlog{};
  clock() = [] { return Clock::now(); };
}

void backlog_set_clock(std::function<Clock::time_point()> now) { clock() = std::move(now); }

}  // namespace tilecaster
