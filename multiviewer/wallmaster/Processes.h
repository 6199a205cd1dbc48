#pragma once
// wallmaster's processes: the child programs it starts (tilecaster and, on
// request, ancfeeder), and the signals that reach it. A child is started
// once and never restarted; when it ends it is reaped and its status logged.
// Only these children are reaped: the commands the daemon runs are waited
// for by whoever ran them. SIGTERM and SIGINT end the event loop; SIGPIPE
// is logged and ignored, so a write to a closed socket fails instead.
#include <sys/types.h>

#include <string>

struct eventloop;

constexpr int kMaxChildren = 4;

// Installs the handlers and enters their wake-up pipe into `loop`; 0, or -1
// when the pipe cannot be made.
int wm_signals_install(eventloop* loop);

// Starts `name` from `dir` (the working directory when empty) with the
// daemon's own argument vector. Its pid, or -1 when the program is not
// there or cannot be started (logged; the daemon goes on without it).
pid_t wm_start_child(const std::string& dir, const char* name, char* const argv[]);
