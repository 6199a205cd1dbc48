#pragma once
// The parameter store: named values in 238 per-slot name trees, each with a
// kind, a persistence level, a default, a set handler and change listeners.
// Hub lines set and query them; every change goes back to every hub client
// as "name=value\n". Single-threaded: the event loop's thread only.
#include <ctime>

struct strbuf;
struct line_reader;
struct core_param;

constexpr int kParamSlots = 238;

enum core_param_kind { PARAM_INT = 0, PARAM_STRING = 1, PARAM_BYTES = 2, PARAM_INT_TEXT = 3, PARAM_ALIAS = 4 };

// Applies a text from outside; none is a query.
using param_set_fn = void (*)(core_param* param, const char* text);
// A change listener: (parameter, value text ending in "\n"); the text is
// reused by the next notification.
using param_notify_fn = void (*)(core_param* param, const char* value);

struct core_param {
  char* name;
  int slot;
  int level;
  int kind;
  int default_value;
  char* default_text;
  int value;
  strbuf* str;
  param_set_fn handler;
  void* handler_data;
  param_notify_fn* listeners;
  int listener_count;
  int changed;
  unsigned char first_set;
};

// Registration; a name already in the slot is a programming error: logged,
// then the program aborts.
core_param* param_register(int slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
core_param* param_register_str(int slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
core_param* param_register_int_text(int slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
core_param* param_register_bytes(int slot, const char* format, ...) __attribute__((format(printf, 2, 3)));
core_param* param_register_alias(core_param* target, const char* format, ...) __attribute__((format(printf, 2, 3)));
core_param* param_register_const(int slot, int value);

// Set handlers.
void param_int_handler(core_param* p, const char* text);
void param_string_handler(core_param* p, const char* text);
void param_bytes_handler(core_param* p, const char* text);
void param_int_text_handler(core_param* p, const char* text);
void param_alias_handler(core_param* p, const char* text);
void param_fixed_handler(core_param* p, const char* text);
void param_int_notify_handler(core_param* p, const char* text);
void param_clamped_handler(core_param* p, const char* text);
void param_int_list_handler(core_param* p, const char* text);

int param_set_int_quiet(core_param* p, int value);
int param_set_int(core_param* p, int value);
int param_set_str_quiet(core_param* p, const char* text);
void param_set_str_broadcast(core_param* p, const char* text);
void param_set_bytes(core_param* p, const unsigned char* bytes, int length);
int param_get_bytes(const core_param* p, unsigned char* destination);
const char* param_get_str(core_param* p);
// Installs the integer-list handler over `count` ints at `values`.
void param_set_int_list(core_param* p, int* values, int count);
int param_list_get(const core_param* p, int index);
const char* param_name(const core_param* p);
core_param* param_find(const char* name);
void param_set_default_only(core_param* p, int value);
void param_set_default_int(core_param* p, int value);
void param_set_default_str(core_param* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
void param_set_default_bytes(core_param* p, const unsigned char* bytes, int length);
void param_set_level(core_param* p, int level);
int param_get_level(const core_param* p);
void param_set_volatile(core_param* p);
void param_set_loadable(core_param* p);
void param_set_handler(core_param* p, param_set_fn handler, void* data);
void param_set_range_params(core_param* p, core_param* lower, core_param* upper);
void param_add_notify(core_param* p, param_notify_fn listener);
void param_remove_notify(core_param* p, param_notify_fn listener);
void param_notify(core_param* p);
void param_broadcast_name(core_param* p);
// The hub's line handler: "name=value", "name value" or "name".
void parse_cb(line_reader* reader, char* line, int length);
void param_reset_all();
void param_dump();
int param_parse_slot_prefix(const char* text, const char** end);

int param_current_slot();
void param_set_current_slot(int slot);
// Visits the current slot's parameters in name order.
void param_for_each(void (*visit)(core_param* p, void* data), void* data);

void* param_get_user();
void param_set_user(void* user);
void* param_get_user2();
void param_set_user2(void* user);

// The save countdown a persistent change re-arms (ParamFile.h counts it
// down and writes the file when it runs out).
constexpr int kParamSaveCountdown = 1800;
void param_save_rearm();

// Timed parameters: up to 10 pending values applied once their second has
// passed. The value text is not copied.
constexpr int kTimedParams = 10;
void param_timed_schedule(core_param* p, int seconds, const char* text);
void param_timed_cancel(core_param* p);
void param_set_timed(core_param* p, const char* now_text, int seconds, const char* later_text);
void param_set_untimed(core_param* p, const char* text);
void param_timed_tick();
// The clock of the timed parameters (time() unless a test sets one).
void param_timed_set_clock(time_t (*clock)());

// Frees every parameter and resets the process-wide state, for tests.
void param_store_reset();
