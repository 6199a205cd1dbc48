#pragma once
// Layout requests and head applies that arrive while more hub lines are
// already waiting are not worked one by one: a burst of them on one head
// would draw the whole head once per apply and keep the link busy for
// minutes, in front of every crosspoint take of the frame.
//
// Instead each head keeps at most three steps: the request the latest apply
// applies, that apply, and a later request not applied yet. They run, in
// that order and through the ordinary head-line handlers, once no head line
// has been kept for kBacklogQuiet (looked at by the 200 ms tick) or when the
// oldest has waited kBacklogMaxAge, so a steady stream cannot hold a head
// back. A line that comes alone, with nothing kept for its head, is handled
// at once as before. The head then shows the last
// layout applied, and the hub and the bus are told of that one only; a
// request that was replaced before its apply is never loaded at all.
//
// Any other line about a head (cancel, PiP source, audio monitor) first runs
// that head's steps, and a global apply or cancel runs every head's, so
// nothing overtakes what came before it. A head's first layout after
// start-up is shown at once, as always, and is never kept back.
#include <chrono>
#include <functional>
#include <string>

namespace tilecaster {

constexpr std::chrono::milliseconds kBacklogQuiet{50};
constexpr std::chrono::milliseconds kBacklogMaxAge{1000};

// "head%d.layout=<name>": kept (true) when `more_waiting` or the head has
// steps kept already; false when the caller handles it at once.
bool backlog_layout_request(unsigned long head, const std::string& name, bool more_waiting);
// "head%d.apply=...": the same rule.
bool backlog_apply(unsigned long head, bool more_waiting);
// Runs the steps kept for one head, or for every head.
void backlog_run_head(unsigned long head);
void backlog_run_all();
// Runs every head's steps when the oldest has waited kBacklogMaxAge.
void backlog_run_if_old();
// Runs every head's steps when none was kept for kBacklogQuiet (or the
// oldest is old).
void backlog_run_if_quiet();
bool backlog_empty();
// Forgets every kept step and reads the steady clock again (tests).
void backlog_reset();
// The clock the quiet time and the age are read from (tests).
void backlog_set_clock(std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace tilecaster
