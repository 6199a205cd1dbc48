/*
 * Keeps named parameters in one tree per slot and moves their values in and out as text lines of
 * the form name=value. A received line goes through parse_cb to param_find, which searches the
 * current slot, and then to the parameter's handler; a null text asks the handler to report rather
 * than store. The handlers store through the setters, and param_notify broadcasts the new line and
 * calls the listeners, while the quiet setters leave that step to their caller. Parameters above
 * level 1 also rearm the save when a number or string changes. The current slot must be set before
 * lookups and alias registration, and delayed changes need param_timed_tick to be called
 * regularly.
 */
#include "multiviewer/cardlib/CoreParam.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"

namespace {

// Parameters live until the process ends: the trees are never destroyed, so
// no exit-time destructor runs while a handler may still look a name up.
using Tree = std::map<std::string, core_param*>;
Tree* const gSlots = new Tree[kParamSlots];
// -1 means no slot is chosen: lookups then find nothing, and registering an alias aborts.
int gCurrentSlot = -1;
void* gUser = nullptr;
void* gUser2 = nullptr;
// Rebuilt by each param_notify call, including one made from inside a listener, so its content
// does not survive a listener call.
std::string gLine;

// A null param marks a free entry. The text pointer is borrowed, so the string must stay valid
// until the entry fires or is dropped.
struct TimedParam {
  core_param* param = nullptr;
  time_t expiry = 0;
  const char* text = nullptr;
};
TimedParam gTimed[kTimedParams];
time_t (*gClock)() = nullptr;
time_t gLastTick = 0;

// Holds the limiting parameters rather than their numbers, so a limit that changes later applies
// to the next value set.
struct Bounds {
  core_param* lower;
  core_param* upper;
};
// The struct is allocated here, but the values array remains the caller's and must outlive the
// parameter's use of it.
struct IntList {
  int* values;
  int count;
};

time_t now() { return gClock ? gClock() : ::time(nullptr); }

char* copyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  std::memcpy(copy, text, n);
  return copy;
}

std::string formatName(const char* format, va_list args) {
  va_list copy;
  // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
  // pass that writes the text.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string name(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(name.data(), name.size() + 1, format, args);
  return name;
}

[[noreturn]] void programmingError(const char* message, const char* name) {
  log_msg(3, message, name);
  std::abort();
}

// Aborts on a bad slot or a name already in the slot, so a returned pointer is never null or
// shared. calloc leaves the defaults, listeners and handler data empty; level 2 makes the
// parameter take part in saving and in param_reset_all until a caller lowers it.
core_param* create(int slot, const std::string& name, int kind) {
  if (slot < 0 || slot >= kParamSlots) programmingError("ERROR: <%s> registered outside the slots\n", name.c_str());
  auto& tree = gSlots[slot];
  if (tree.count(name)) programmingError("ERROR: <%s> already registered\n", name.c_str());
  auto* p = static_cast<core_param*>(std::calloc(1, sizeof(core_param)));
  p->name = copyText(name.c_str());
  p->slot = slot;
  p->level = 2;
  p->kind = kind;
  p->changed = 1;
  switch (kind) {
    case PARAM_STRING:
      p->str = strbuf_new("");
      p->handler = param_string_handler;
      break;
    case PARAM_INT_TEXT:
      p->str = strbuf_new("");
      p->handler = param_int_text_handler;
      break;
    case PARAM_BYTES:
      p->handler = param_bytes_handler;
      break;
    default:
      p->handler = param_int_handler;
      break;
  }
  tree.emplace(name, p);
  return p;
}

void rearmSave(const core_param* p) {
  if (p->level > 1) param_save_rearm();
}

// Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. Text
// without a leading number gives 0.
long parseInt(const char* text) { return std::strtol(text, nullptr, 0); }

int clampInt(long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a byte parameter, value holds the length and handler_data the bytes. Two empty arrays are
// equal without a memcmp, since handler_data is null then.
bool bytesEqual(const core_param* p, const unsigned char* bytes, int length) {
  if (p->value != length) return false;
  return length == 0 || std::memcmp(p->handler_data, bytes, static_cast<size_t>(length)) == 0;
}

}  // namespace

// ------------------------------------------------------------ registration

// `name`, printf-formatted from the variadic arguments after `format`.
#define NAMED_FROM(format)                                  \
  va_list args;                                             \
  va_start(args, format);                                   \
  const std::string name = formatName(format, args);        \
  va_end(args)

core_param* param_register(int slot, const char* format, ...) {
  NAMED_FROM(format);
  return create(slot, name, PARAM_INT);
}

core_param* param_register_str(int slot, const char* format, ...) {
  NAMED_FROM(format);
  return create(slot, name, PARAM_STRING);
}

core_param* param_register_int_text(int slot, const char* format, ...) {
  NAMED_FROM(format);
  return create(slot, name, PARAM_INT_TEXT);
}

core_param* param_register_bytes(int slot, const char* format, ...) {
  NAMED_FROM(format);
  return create(slot, name, PARAM_BYTES);
}

// The alias goes into the current slot, not the target's. It holds no value of its own: text is
// passed to the target's handler, so the resulting line carries the target's name. Level 1 keeps
// it out of saving.
core_param* param_register_alias(core_param* target, const char* format, ...) {
  NAMED_FROM(format);
  core_param* p = create(gCurrentSlot, name, PARAM_ALIAS);
  p->level = 1;
  p->handler = param_alias_handler;
  p->handler_data = target;
  return p;
}

// The name comes from the value, so 5 becomes "const.5", and registering the same value twice in
// one slot aborts. The fixed handler refuses text, which makes it usable as a limit for
// param_set_range_params.
core_param* param_register_const(int slot, int value) {
  core_param* p = create(slot, "const." + std::to_string(value), PARAM_INT);
  p->level = 0;
  p->value = value;
  p->default_value = value;
  p->handler = param_fixed_handler;
  return p;
}

// ---------------------------------------------------------------- handlers

void param_int_handler(core_param* p, const char* text) {
  if (!text) {
    param_notify(p);
    return;
  }
  param_set_int(p, clampInt(parseInt(text)));
}

// A null text reports the present value; a text equal to the stored one is silent, because the
// quiet setter returns 1 for it.
void param_string_handler(core_param* p, const char* text) {
  if (!text || param_set_str_quiet(p, text) == 0) param_notify(p);
}

void param_bytes_handler(core_param* p, const char* text) {
  if (!text) {
    param_notify(p);
    return;
  }
  std::string bytes;
  // Takes whole pairs only and stops at the first bad one: "0a1" stores the single byte 0x0a, and
  // "0azz" does the same. An empty text stores a length of 0.
  for (const char* c = text; c[0] && c[1]; c += 2) {
    const int high = hexDigit(c[0]);
    const int low = hexDigit(c[1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  param_set_bytes(p, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Text starting with a digit is stored as a number. Other text, including "-5", is broadcast under
// this name without touching the value or calling the listeners.
void param_int_text_handler(core_param* p, const char* text) {
  if (!text) {
    param_notify(p);
    return;
  }
  if (text[0] >= '0' && text[0] <= '9') {
    param_int_handler(p, text);
    return;
  }
  std::string line = std::string(p->name) + "=" + text + "\n";
  event_comm_broadcast(line.data(), line.size());
}

void param_alias_handler(core_param* p, const char* text) {
  auto* target = static_cast<core_param*>(p->handler_data);
  if (target && target->handler) target->handler(target, text);
}

void param_fixed_handler(core_param* p, const char* text) {
  if (text) log_msg(4, "Error tried to modify fixed param <%s>\n", p->name);
}

// Unlike param_int_handler, this notifies even when the number is unchanged, so listeners can
// react to a repeated command.
void param_int_notify_handler(core_param* p, const char* text) {
  if (text) param_set_int_quiet(p, clampInt(parseInt(text)));
  param_notify(p);
}

void param_clamped_handler(core_param* p, const char* text) {
  if (!text) return;
  const auto* bounds = static_cast<const Bounds*>(p->handler_data);
  long v = parseInt(text);
  if (bounds) {
    // The upper limit is applied last and wins if the two cross. With limits 0 and 10, 25 becomes
    // 10 and -3 becomes 0.
    if (v < bounds->lower->value) v = bounds->lower->value;
    if (v > bounds->upper->value) v = bounds->upper->value;
  }
  param_set_int_quiet(p, clampInt(v));
  param_notify(p);
}

// Fills the array in order and sends no notification. Entries after the end of the text or after a
// failed conversion keep their old values: "7, 8, x" changes the first two of a longer list and
// logs the rest.
void param_int_list_handler(core_param* p, const char* text) {
  const auto* list = static_cast<const IntList*>(p->handler_data);
  if (!text || !list) return;
  const char* at = text;
  for (int i = 0; i < list->count; ++i) {
    while (*at == ' ' || *at == '\t' || *at == ',') ++at;
    if (!*at || *at == '\n') break;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(at, &end, 0);
    if (end == at) {
      log_msg(4, "conversion failed %s: %s\n", p->name, log_text(at).c_str());
      break;
    }
    list->values[i] = clampInt(v);
    at = end;
  }
}

// ------------------------------------------------------ setting and reading

int param_set_int_quiet(core_param* p, int value) {
  if (p->value == value) return 1;
  p->value = value;
  p->changed = 1;
  rearmSave(p);
  return 0;
}

int param_set_int(core_param* p, int value) {
  if (!p) return 1;
  const int unchanged = param_set_int_quiet(p, value);
  if (!unchanged) param_notify(p);
  return unchanged;
}

int param_set_str_quiet(core_param* p, const char* text) {
  if (!p->str) p->str = strbuf_new("");
  if (std::strcmp(p->str->text, text) == 0) return 1;
  strbuf_clear(p->str);
  strbuf_append(p->str, text);
  rearmSave(p);
  return 0;
}

// Sends the line even when the text is unchanged, and does not call the listeners.
void param_set_str_broadcast(core_param* p, const char* text) {
  param_set_str_quiet(p, text);
  // The whole line: clock and layout lines run to kilobytes.
  std::string line = std::string(p->name) + "=" + text + "\n";
  event_comm_broadcast(line.data(), line.size());
}

// Stores a private copy and notifies, unless length and content already match. A negative length
// counts as 0, which leaves handler_data null.
void param_set_bytes(core_param* p, const unsigned char* bytes, int length) {
  if (length < 0) length = 0;
  if (bytesEqual(p, bytes, length)) return;
  std::free(p->handler_data);
  p->handler_data = nullptr;
  if (length > 0) {
    p->handler_data = std::malloc(static_cast<size_t>(length));
    std::memcpy(p->handler_data, bytes, static_cast<size_t>(length));
  }
  p->value = length;
  param_notify(p);
}

// There is no size argument: the destination must have room for the stored length, which is also
// the return value.
int param_get_bytes(const core_param* p, unsigned char* destination) {
  if (p->value <= 0 || !p->handler_data) return 0;
  std::memcpy(destination, p->handler_data, static_cast<size_t>(p->value));
  return p->value;
}

// For kinds other than strings the number is printed into the parameter's own buffer, so the
// result holds only until the next call for that parameter or a change to its text.
const char* param_get_str(core_param* p) {
  if (!p) return "";
  if (p->kind == PARAM_STRING) return p->str ? p->str->text : "";
  if (!p->str) p->str = strbuf_new("");
  strbuf_clear(p->str);
  strbuf_printf(p->str, "%d", p->value);
  return p->str->text;
}

void param_set_int_list(core_param* p, int* values, int count) {
  auto* list = static_cast<IntList*>(std::malloc(sizeof(IntList)));
  *list = IntList{values, count};
  param_set_handler(p, param_int_list_handler, list);
}

int param_list_get(const core_param* p, int index) {
  const auto* list = static_cast<const IntList*>(p->handler_data);
  if (!list || index < 0 || index >= list->count) return 0;
  return list->values[index];
}

const char* param_name(const core_param* p) { return p ? p->name : nullptr; }

core_param* param_find(const char* name) {
  if (gCurrentSlot < 0 || gCurrentSlot >= kParamSlots) return nullptr;
  const auto found = gSlots[gCurrentSlot].find(name);
  return found == gSlots[gCurrentSlot].end() ? nullptr : found->second;
}

void param_set_default_only(core_param* p, int value) { p->default_value = value; }

void param_set_default_int(core_param* p, int value) {
  p->default_value = value;
  param_set_int_quiet(p, value);
}

void param_set_default_str(core_param* p, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatted before the old default is freed, so an argument may point at that old text.
  const std::string text = formatName(format, args);
  va_end(args);
  std::free(p->default_text);
  p->default_text = copyText(text.c_str());
  param_set_str_quiet(p, p->default_text);
}

void param_set_default_bytes(core_param* p, const unsigned char* bytes, int length) {
  if (length < 0) length = 0;
  std::free(p->default_text);
  // A byte default reuses default_text for raw bytes and default_value for their length; the extra
  // byte keeps the allocation non-empty when the length is 0. It is not a terminated string.
  p->default_text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (length > 0) std::memcpy(p->default_text, bytes, static_cast<size_t>(length));
  p->default_value = length;
  std::free(p->handler_data);
  p->handler_data = nullptr;
  if (length > 0) {
    p->handler_data = std::malloc(static_cast<size_t>(length));
    std::memcpy(p->handler_data, bytes, static_cast<size_t>(length));
  }
  p->value = length;
}

void param_set_level(core_param* p, int level) { p->level = level; }
int param_get_level(const core_param* p) { return p->level; }
void param_set_volatile(core_param* p) { p->level = 0; }
void param_set_loadable(core_param* p) { p->level = 1; }

// The handler decides how data is read, so the two must be set as a pair. Ownership follows the
// handler too: see the release in param_store_reset.
void param_set_handler(core_param* p, param_set_fn handler, void* data) {
  p->handler = handler;
  p->handler_data = data;
}

void param_set_range_params(core_param* p, core_param* lower, core_param* upper) {
  auto* bounds = static_cast<Bounds*>(std::malloc(sizeof(Bounds)));
  *bounds = Bounds{lower, upper};
  param_set_handler(p, param_clamped_handler, bounds);
}

// Adding a listener twice has no effect. The first emptied place is reused before the array grows,
// so call order need not match the order of adding.
void param_add_notify(core_param* p, param_notify_fn listener) {
  int empty = -1;
  for (int i = 0; i < p->listener_count; ++i) {
    if (p->listeners[i] == listener) return;
    if (!p->listeners[i] && empty < 0) empty = i;
  }
  if (empty >= 0) {
    p->listeners[empty] = listener;
    return;
  }
  p->listeners = static_cast<param_notify_fn*>(
      std::realloc(p->listeners, sizeof(param_notify_fn) * static_cast<size_t>(p->listener_count + 1)));
  p->listeners[p->listener_count++] = listener;
}

// A null listener removes them all. Places are emptied rather than closed up, so indexes stay put
// if a listener removes itself while param_notify is looping. Removing one that was not added
// aborts.
void param_remove_notify(core_param* p, param_notify_fn listener) {
  if (!listener) {
    for (int i = 0; i < p->listener_count; ++i) p->listeners[i] = nullptr;
    return;
  }
  for (int i = 0; i < p->listener_count; ++i) {
    if (p->listeners[i] == listener) {
      p->listeners[i] = nullptr;
      return;
    }
  }
  log_msg(3, "%s(%s) - Can't remove notify.\n", "param_remove_notify", p->name);
  std::abort();
}

void param_notify(core_param* p) {
  gLine.assign(p->name);
  gLine.push_back('=');
  if (p->kind == PARAM_STRING || p->kind == PARAM_INT_TEXT) {
    gLine.append(param_get_str(p));
  } else if (p->kind == PARAM_BYTES) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(p->handler_data);
    for (int i = 0; i < p->value && bytes; ++i) {
      gLine.push_back(digits[bytes[i] >> 4]);
      gLine.push_back(digits[bytes[i] & 15]);
    }
  } else {
    gLine.append(std::to_string(p->value));
  }
  gLine.push_back('\n');
  event_comm_broadcast(gLine.data(), gLine.size());
  // Copied out of the shared line because a listener may notify another parameter and overwrite
  // it. The copy keeps the closing newline, so listeners get "5\n" for a value of 5.
  const std::string value = gLine.substr(gLine.find('=') + 1);
  for (int i = 0; i < p->listener_count; ++i)
    if (p->listeners[i]) p->listeners[i](p, value.c_str());
}

void param_broadcast_name(core_param* p) {
  std::string line = std::string(p->name) + "\n";
  event_comm_broadcast(line.data(), line.size());
}

void parse_cb(line_reader*, char* line, int) {
  // The name ends at the first space or equals sign. "gain=5" passes "5", "gain=" passes an empty
  // text, and a bare "gain" passes null, which most handlers here take as a request to report.
  const size_t cut = std::strcspn(line, " =");
  const bool hasValue = line[cut] != '\0';
  const std::string name(line, cut);
  core_param* p = param_find(name.c_str());
  if (!p) {
    log_msg(4, "parse_cb: Key not found <%s>\n", log_text(name).c_str());
    return;
  }
  if (p->handler) p->handler(p, hasValue ? line + cut + 1 : nullptr);
}

void param_reset_all() {
  if (gCurrentSlot < 0 || gCurrentSlot >= kParamSlots) return;
  for (auto& [name, p] : gSlots[gCurrentSlot]) {
    // Level 0 and 1 parameters keep their values, and an alias is skipped because its value
    // belongs to the target.
    if (p->level <= 1 || p->kind == PARAM_ALIAS) continue;
    switch (p->kind) {
      case PARAM_STRING:
        if (param_set_str_quiet(p, p->default_text ? p->default_text : "") == 0) param_notify(p);
        break;
      case PARAM_BYTES:
        param_set_bytes(p, reinterpret_cast<const unsigned char*>(p->default_text), p->default_value);
        break;
      default:
        // Sets the default directly, bypassing the handler, so a range or other custom rule is not
        // applied to it.
        param_set_int(p, p->default_value);
        break;
    }
  }
}

void param_dump() {
  for (int slot = 0; slot < kParamSlots; ++slot) {
    if (gSlots[slot].empty()) continue;
    std::printf("Slot %d params:\n", slot);
    for (const auto& [name, p] : gSlots[slot]) std::printf("%d %s\n", p->level, name.c_str());
  }
}

// Splits off a leading slot number: "slot0_gain" returns 0 and points end at "gain". A missing
// number, a slot out of range or a missing underscore returns -1 and leaves end untouched.
int param_parse_slot_prefix(const char* text, const char** end) {
  if (std::strncmp(text, "slot", 4) != 0) return -1;
  char* after = nullptr;
  const long slot = std::strtol(text + 4, &after, 0);
  if (after == text + 4 || slot < 0 || slot >= kParamSlots || *after != '_') return -1;
  if (end) *end = after + 1;
  return static_cast<int>(slot);
}

int param_current_slot() { return gCurrentSlot; }
void param_set_current_slot(int slot) { gCurrentSlot = slot; }

void param_for_each(void (*visit)(core_param* p, void* data), void* data) {
  if (gCurrentSlot < 0 || gCurrentSlot >= kParamSlots) return;
  for (auto& [name, p] : gSlots[gCurrentSlot]) visit(p, data);
}

void* param_get_user() { return gUser; }
void param_set_user(void* user) { gUser = user; }
void* param_get_user2() { return gUser2; }
void param_set_user2(void* user) { gUser2 = user; }


// ------------------------------------------------------- timed parameters

void param_timed_schedule(core_param* p, int seconds, const char* text) {
  for (TimedParam& t : gTimed) {
    if (t.param != p) continue;
    if (seconds == 0) t = TimedParam{};
    else t = TimedParam{p, now() + seconds, text};
    return;
  }
  if (seconds == 0) return;
  for (TimedParam& t : gTimed) {
    if (t.param) continue;
    t = TimedParam{p, now() + seconds, text};
    return;
  }
  log_msg(4, "Timed parameter list is full.  Can't add: %s\n", p->name);
}

void param_timed_cancel(core_param* p) {
  for (TimedParam& t : gTimed)
    if (t.param == p) t = TimedParam{};
}

void param_set_timed(core_param* p, const char* now_text, int seconds, const char* later_text) {
  if (p->handler) p->handler(p, now_text);
  param_timed_schedule(p, seconds, later_text);
}

// Cancels the pending change only if it would set this same text; a different pending text still
// arrives later.
void param_set_untimed(core_param* p, const char* text) {
  for (TimedParam& t : gTimed)
    if (t.param == p && t.text && std::strcmp(t.text, text) == 0) t = TimedParam{};
  if (p->handler) p->handler(p, text);
}

void param_timed_tick() {
  const time_t t = now();
  // Calls within the same clock second do no work, so this can be polled often.
  if (t == gLastTick) return;
  gLastTick = t;
  for (TimedParam& entry : gTimed) {
    // The expiry second itself must have passed: scheduled at 100 for 5 seconds, the entry expires
    // at 105 and fires on a tick at 106 or later.
    if (!entry.param || entry.expiry >= t) continue;
    const TimedParam due = entry;
    // Cleared before the handler runs, so a change the handler schedules for the same parameter is
    // not wiped afterwards.
    entry = TimedParam{};
    if (due.param->handler) due.param->handler(due.param, due.text);
  }
}

void param_timed_set_clock(time_t (*clock)()) {
  gClock = clock;
  // Forgets the old clock's second, which could otherwise match the new clock's first one and
  // suppress that tick.
  gLastTick = 0;
}

// Frees every parameter, so pointers from registration or param_find are invalid afterwards.
void param_store_reset() {
  for (int slot = 0; slot < kParamSlots; ++slot) {
    Tree& tree = gSlots[slot];
    for (auto& [name, p] : tree) {
      std::free(p->name);
      std::free(p->default_text);
      strbuf_free(p->str);
      // Only data allocated in this store is freed. An alias's data is another parameter, released
      // by its own turn in the loop, and data given with a custom handler stays with its owner.
      if (p->kind == PARAM_BYTES || p->handler == param_clamped_handler || p->handler == param_int_list_handler)
        std::free(p->handler_data);
      std::free(p->listeners);
      std::free(p);
    }
    tree.clear();
  }
  gCurrentSlot = -1;
  gUser = gUser2 = nullptr;
  param_save_cancel();
  // Pending entries point at the freed parameters and must go before another tick.
  for (TimedParam& t : gTimed) t = TimedParam{};
  gClock = nullptr;
  gLastTick = 0;
}
