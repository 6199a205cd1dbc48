#pragma once
// What the hub's head lines do to a head: a layout request (verified,
// loaded as the pending layout, shown at once only when it is the head's
// first), the PiP sources and audio monitor kept for the next apply, the
// head apply (sends what changed, shows the pending layout) and the head
// cancel (asks the hub to take back the shown layout's name). Heads above
// 53 are ignored; everything runs on the main thread.
#include <string>

namespace tilecaster {

// "head%d.layout=<name>".
void head_layout_request(unsigned long head, const std::string& name);
// "head%dpip%d.source=<source> <mode>": even heads only, stored in the pair.
void head_pip_source(unsigned long head, unsigned long pip, int source, int mode);
// "head%d.am_set=<value>": even heads only, stored in the pair.
void head_audio_monitor(unsigned long head, int value);
// "head%d.apply=...".
void head_apply(unsigned long head);
// "head%d.cancel=...".
void head_cancel(unsigned long head);

}  // namespace tilecaster
