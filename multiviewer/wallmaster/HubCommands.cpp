/*
 * Carries out the hub's command lines and keeps the queue of delayed ones. install_hub_commands
 * attaches the handlers to parameters that are already registered; from then on a parsed line
 * reaches its handler, and delay_queue_tick feeds due lines back into the same parser. The slots
 * and the reboot flag are plain globals without a lock, so everything has to run on the event
 * loop's thread.
 */
#include "multiviewer/wallmaster/HubCommands.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/wallmaster/MvConf.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/CommandRunner.h"
#include "platform/Paths.h"

namespace {

struct delay_slot {
  int count = 0;  // ticks left; 0: free
  char text[kDelayTextMax + 1] = {};
};

delay_slot gSlots[kDelaySlots];
// Set by the first quit and kept until hub_commands_reset, so the second quit may come at any
// later time.
bool gRebootRequested = false;
hub_sleep_fn gSleep = nullptr;
std::chrono::milliseconds gRebootPause{2000};

void holdFor(std::chrono::milliseconds duration) {
  if (gSleep)
    gSleep(duration);
  else
    std::this_thread::sleep_for(duration);
}

void runPlatform(const char* program) { zorvix::commandRunner().run({zorvix::rootedPath(program)}); }

void resetDefaults() {
  param_reset_all();
  event_comm_broadcast_str("loading_factory_defaults=0\n");
}

void configDefaultHandler(core_param*, const char*) { resetDefaults(); }

void defaultHandler(core_param*, const char*) {
  resetDefaults();
  save_mv_conf();
  event_comm_broadcast_str("debug Configuration saved to flash.\n");
}

void configSaveHandler(core_param*, const char*) { runPlatform("/bin/sync"); }

void delayLineHandler(core_param*, const char* text) {
  if (!text) return;
  char* end = nullptr;
  errno = 0;
  // "50 quit" gives 50 ticks and the line "quit", applied one second later at 20 ms a tick. A
  // number with no line after it queues nothing.
  const long ticks = std::strtol(text, &end, 10);
  // A delay that is not a positive number queues nothing: a negative one
  // would hold a slot for years.
  if (end == text || ticks <= 0) return;
  while (*end == ' ' || *end == '\t') ++end;
  if (!*end) return;
  delay_queue_add(ticks > INT_MAX ? INT_MAX : static_cast<int>(ticks), end);
}

void mdelayHandler(core_param*, const char* text) {
  if (!text) return;
  // Base 0 accepts "0x10" as 16 ms. The cast makes 4294967295 into -1, which does not wait.
  const auto n = static_cast<int32_t>(std::strtoul(text, nullptr, 0));
  if (n <= 0) return;
  holdFor(std::chrono::milliseconds(n));
}

void commentHandler(core_param*, const char*) {}

void quitHandler(core_param*, const char*) {
  if (!gRebootRequested) {
    gRebootRequested = true;
    delay_queue_add(1, "slot0_quit=1");
    return;
  }
  // The loop can end only after this handler returns, so sync, pause and reboot still run first.
  // The sync precedes the reboot so that written files reach the disk.
  if (mv_state* mv = mv_current(); mv && mv->loop) eventloop_quit(mv->loop, 3);
  runPlatform("/bin/sync");
  holdFor(gRebootPause);
  runPlatform("/sbin/reboot");
}

}  // namespace

void install_hub_commands(mv_state* s) {
  param_set_handler(s->config_default, configDefaultHandler, nullptr);
  param_set_handler(s->default_cmd, defaultHandler, nullptr);
  param_set_handler(s->core_config_save, configSaveHandler, nullptr);
  param_set_handler(s->delay_line, delayLineHandler, nullptr);
  param_set_handler(s->mdelay, mdelayHandler, nullptr);
  param_set_handler(s->comment_slashes, commentHandler, nullptr);
  param_set_handler(s->comment_hash, commentHandler, nullptr);
  param_set_handler(s->quit, quitHandler, nullptr);
}

int delay_queue_add(int ticks, const char* text) {
  if (ticks <= 0) return 0;
  for (delay_slot& slot : gSlots) {
    if (slot.count != 0) continue;
    std::strncpy(slot.text, text, kDelayTextMax);
    // strncpy adds no terminator when the text has 127 characters or more.
    slot.text[kDelayTextMax] = '\0';
    slot.count = ticks;
    return 0;
  }
  log_msg(4, "no free slots in delay queue, dropping: <%s>\n", log_text(text).c_str());
  return 1;
}

void delay_queue_tick() {
  for (delay_slot& slot : gSlots) {
    // A count of 1 runs out at the next tick. A line queued by an applied one into a later slot is
    // already counted down in this same pass.
    if (slot.count == 0 || --slot.count != 0) continue;
    // The slot is free from here on: the line may queue another one.
    char line[kDelayTextMax + 1];
    // Copied because a line queued during parse_cb may take this slot and overwrite its text.
    std::memcpy(line, slot.text, sizeof line);
    parse_cb(nullptr, line, static_cast<int>(std::strlen(line)));
  }
}

int delay_queue_pending() {
  int n = 0;
  for (const delay_slot& slot : gSlots) n += slot.count != 0;
  return n;
}

void hub_commands_set_sleep(hub_sleep_fn sleep) { gSleep = sleep; }
void hub_commands_set_reboot_pause(std::chrono::milliseconds p) { gRebootPause = p; }

// The sleep function and the reboot pause keep their settings.
void hub_commands_reset() {
  for (delay_slot& slot : gSlots) slot = delay_slot{};
  gRebootRequested = false;
}
