#pragma once
// The command lines of wallmaster's hub: reset and save the settings, delay a
// line, pause, comments, and the reboot that takes two quits; with the
// delay queue that "+" and the reboot use.
//
//   config.default      every saved setting back to its default
//   default             the same, then mv.conf written at once
//   core_config_save    sync
//   + <ticks> <line>    <line> applied as a hub line <ticks> timer ticks later
//   mdelay <ms>         the whole daemon waits (strtoul with base 0)
//   // text, # text     nothing
//   quit                the first one is announced as "slot0_quit=1" a tick
//                       later; the next one ends the loop with 3, syncs,
//                       pauses and reboots
//
// Single-threaded: the event loop's thread only.
#include <chrono>

struct mv_state;

constexpr int kDelaySlots = 20;
constexpr int kDelayTextMax = 127;

// Gives the command parameters of `state` (registered by
// register_card_params) their handlers.
void install_hub_commands(mv_state* state);

// Queues `text` (cut to 127 characters) for `ticks` timer ticks: 0, or 1
// when all 20 slots are taken (the line is dropped with a log line). A
// delay of 0 or less queues nothing.
int delay_queue_add(int ticks, const char* text);
// One timer tick: every pending line whose count runs out is applied as if a
// hub client had sent it, in slot order.
void delay_queue_tick();
int delay_queue_pending();

// The waits of mdelay and of the reboot (a plain sleep unless a test puts a
// recorder here; none restores the sleep), and the reboot's pause (2 s).
using hub_sleep_fn = void (*)(std::chrono::milliseconds duration);
void hub_commands_set_sleep(hub_sleep_fn sleep);
void hub_commands_set_reboot_pause(std::chrono::milliseconds pause);

// Empties the queue and forgets the first quit, for tests.
void hub_commands_reset();
