/*
 * Turns the persistent parameters into text lines and puts them in a file, either at once or in
 * steps, and applies such lines again. Both ways share byLevel for the order, appendLine for the
 * format and replace for the final write. The stepped way keeps its progress in gWriter and needs
 * param_save_prepare, then param_save_begin, then param_save_step until param_save_done returns 1.
 * A separate countdown tells the caller when a save is due; it starts no save itself.
 */
#include "multiviewer/cardlib/ParamFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "platform/Files.h"

namespace {

// Ticks left until a save is due; 0 means none is pending.
int gCountdown = 0;

// The first `toSave` entries of `list` are the ones above level 1, which holds because the list is
// ordered by falling level. `written` starts true so that steps do nothing before
// param_save_begin.
struct IncrementalWriter {
  std::vector<core_param*> list;  // every parameter, highest level first
  int position = 0;
  int toSave = 0;
  int total = 0;
  std::string text;  // the lines so far
  bool written = true;
} gWriter;

void collect(core_param* p, void* data) { static_cast<std::vector<core_param*>*>(data)->push_back(p); }

// The current slot's parameters, highest level first, name order within one.
std::vector<core_param*> byLevel() {
  std::vector<core_param*> all;
  param_for_each(collect, &all);
  int highest = 0;
  for (const core_param* p : all) highest = p->level > highest ? p->level : highest;
  std::vector<core_param*> ordered;
  ordered.reserve(all.size());
  for (int level = highest; level >= 0; --level)
    for (core_param* p : all)
      if (p->level == level) ordered.push_back(p);
  return ordered;
}

void appendLine(std::string& text, core_param* p) {
  text += p->name;
  text += '=';
  // A byte parameter keeps its byte count in `value` and its data in `handler_data`; each byte
  // becomes two hex digits, so 3F 0A is written as "3f0a".
  if (p->kind == PARAM_BYTES) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(p->handler_data);
    for (int i = 0; i < p->value && bytes; ++i) {
      text += digits[bytes[i] >> 4];
      text += digits[bytes[i] & 15];
    }
  } else {
    text += param_get_str(p);
  }
  text += '\n';
}

// Replaces the file with `text`; logs and returns false when the old one
// had to be kept.
bool replace(const char* path, const std::string& text) {
  // Built only for the log messages; the write itself is given `path`.
  const std::string temporary = std::string(path) + ".XXXXXX";
  switch (zorvix::replaceFileAtomically(path, text)) {
    case zorvix::FileWrite::kWritten:
      return true;
    case zorvix::FileWrite::kOpenFailed:
      log_msg(4, "open %s: %m\n", temporary.c_str());
      return false;
    case zorvix::FileWrite::kWriteFailed:
      log_msg(4, "write %s: %m\n", temporary.c_str());
      return false;
  }
  return false;
}

}  // namespace

void param_save_rearm() { gCountdown = kParamSaveCountdown; }

int param_save_file(int, const char* path) {
  std::string text;
  for (core_param* p : byLevel())
    if (p->level >= 2) appendLine(text, p);
  return replace(path, text) ? 0 : -1;
}

int param_save_countdown(int n) {
  // Stopping here reports the end once: a countdown of 3 lowered by 5 returns 1, and the next call
  // returns 0.
  if (gCountdown < 1) return 0;
  gCountdown = gCountdown > n ? gCountdown - n : 0;
  return gCountdown == 0 ? 1 : 0;
}

int param_save_tick() { return param_save_countdown(1); }
int param_save_pending() { return gCountdown > 0 ? 1 : 0; }

int param_save_arm(int value) {
  gCountdown = kParamSaveCountdown;
  return value;
}

void param_save_cancel() { gCountdown = 0; }

void parse_only_persistent(const char* line) {
  // Only the first '=' separates, so "a=b=c" sets a to "b=c"; a line without one passes an empty
  // value.
  const char* equals = std::strchr(line, '=');
  const std::string name = equals ? std::string(line, static_cast<size_t>(equals - line)) : std::string(line);
  if (name.empty()) {
    log_msg(4, "parse_only_persistent: Invalid string\n");
    return;
  }
  core_param* p = param_find(name.c_str());
  if (!p) {
    log_msg(4, "parse_only_persistent: Not found <%s>\n", log_text(name).c_str());
    return;
  }
  if (p->level == 0 || !p->handler) return;
  p->handler(p, equals ? equals + 1 : "");
}

void param_save_prepare() {
  gWriter = IncrementalWriter{};
  int highest = 0;
  std::vector<core_param*> all;
  param_for_each(collect, &all);
  for (core_param* p : all) {
    ++gWriter.total;
    if (p->level > 1) ++gWriter.toSave;
    if (p->level > highest) highest = p->level;
    if (highest > 5) log_msg(4, "level=%d param=%s\n", p->level, p->name);
  }
  log_msg(6, "Param level %d, num to save %d total %d\n", highest, gWriter.toSave, gWriter.total);
  gWriter.list = byLevel();
  // Standing at the end with `written` true makes param_save_done return 1 until a save begins.
  gWriter.position = gWriter.toSave;
}

// Relies on the list and counts of param_save_prepare; with toSave still 0 the first step would
// write an empty file.
void param_save_begin() {
  log_msg(6, "Start saving params...\n");
  gWriter.position = 0;
  gWriter.text.clear();
  gWriter.written = false;
}

void param_save_step(int, const char* path) {
  if (gWriter.written) return;
  // With 100 parameters the steps add 48, 48 and 4 lines, and the third also writes the file.
  // After a failed write the position stays at the end, so a retry adds no line twice.
  for (int n = 0; n < 48 && gWriter.position < gWriter.toSave; ++n, ++gWriter.position)
    appendLine(gWriter.text, gWriter.list[static_cast<size_t>(gWriter.position)]);
  if (gWriter.position < gWriter.toSave) return;
  // Whole or not at all; a failure is tried again on the next step.
  if (!replace(path, gWriter.text)) return;
  gWriter.written = true;
  event_comm_broadcast_str("core_config_save=0\n");
  log_msg(6, "Done saving params\n");
}

int param_save_done() { return gWriter.position >= gWriter.toSave && gWriter.written ? 1 : 0; }
