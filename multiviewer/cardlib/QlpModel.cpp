/*
 * Holds a card's parameters, menus, extended objects and slot-control entries per slot, and joins
 * the parameters to the core store and the hub. While a card is defined, a new menu becomes
 * current and collects the parameters created after it; linking then binds their elements by name.
 * An incoming line is dispatched by name to an entry's handler, which can pass the parameter on to
 * the value handler. A set travels the other way as a "name=value" line. Descriptor, constraint
 * and menu changes go to the trap senders. The state is file-wide, no lock is taken here, and
 * clashing definitions end the process.
 */
#include "multiviewer/cardlib/QlpModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"

namespace {

// The maps own what they point to, whereas listing and current merely refer to it. Their ordering
// matters too: walking params gives ascending OIDs, and walking menus gives each group's menus by
// id.
struct QlpSlot {
  std::map<unsigned, qlp_param*> params;
  std::vector<qlp_param*> listing;
  // Raised before use, so the first automatic OID is kQlpFirstAutoOid + 1 and this field holds the
  // last one handed out.
  unsigned next_auto = kQlpFirstAutoOid;
  bool active = false;
  std::map<std::pair<unsigned, unsigned>, qlp_menu*> menus;
  qlp_menu* current = nullptr;
  std::map<unsigned, qlp_ext*> exts;
  // The highest extended OID so far, explicit or automatic.
  unsigned last_ext = 0;
  std::map<std::string, scl_entry*> entries;
  std::vector<qlp_param_data*> param_data;  // the records of qlp_link_param_data
};

// Process-wide and never destroyed: handlers may still reach them at exit.
QlpSlot* gQlpSlots = new QlpSlot[kQlpSlots];
// These hooks may be null, and the code tests them before a call. gNotifier is just kept for
// qlp_notifier to return.
qlp_value_fn gValue = nullptr;
qlp_value_fn gNotifier = nullptr;
qlp_array_fn gArray = nullptr;
qlp_trap_senders gTraps;

// The range check for slot numbers. It also turns the negative "no current slot" into null, which
// callers have to test.
QlpSlot* slotOf(int slot) { return slot >= 0 && slot < kQlpSlots ? &gQlpSlots[slot] : nullptr; }

// Clashing definitions are programming errors with no sensible way on. Because this does not
// return, callers may use the pointer they have just tested.
[[noreturn]] void definitionError() { std::exit(1); }

void logUnknown(unsigned oid) { log_msg(4, "Error: OID 0x%04x not registered!\n", oid); }

// The change code is the new access, 0 or 1, when write access switches, and 2 for edits of
// widget, visibility or name.
void trapDescriptor(const qlp_param* p, int change) {
  if (gTraps.descriptor) gTraps.descriptor(p->slot, p->oid, change);
}

// A core parameter that belongs to an element alone, outside the store.
core_param* detachedParam(int slot, int kind) {
  // calloc leaves name, default text and value zeroed. An element without a name counts as
  // unlinked, and qlp_param_set_text refuses to send for it.
  auto* c = static_cast<core_param*>(std::calloc(1, sizeof(core_param)));
  c->slot = slot;
  c->kind = kind;
  c->level = 0;
  if (kind == PARAM_STRING) c->str = strbuf_new("");
  return c;
}

// Meant for elements marked as owned; those of the core store must not come here. The memory stems
// from calloc and strdup, so it is released with free and not delete.
void freeDetached(core_param* c) {
  if (!c) return;
  std::free(c->name);
  std::free(c->default_text);
  strbuf_free(c->str);
  std::free(c);
}

bool isIntegerType(int type) {
  return type == QLP_INT16 || type == QLP_INT32 || type == QLP_INT16_ARRAY || type == QLP_INT32_ARRAY;
}

// Applies a text to an element without notification.
void applyQuietly(core_param* c, const char* text) {
  // A null text leaves the element unchanged, which covers incoming lines that carry no value.
  if (!c || !text) return;
  if (c->kind == PARAM_STRING || c->kind == PARAM_INT_TEXT) {
    param_set_str_quiet(c, text);
  } else {
    // Base 0 reads "0x10" as 16 and "010" as 8, and a text that is no number gives 0.
    const long v = std::strtol(text, nullptr, 0);
    // Clamped before the cast to int: where long has 64 bits, "3000000000" is stored as
    // 2147483647.
    param_set_int_quiet(c, static_cast<int>(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, v))));
  }
}

// The pattern gets one size_t, so its conversion has to fit that type: "out[%zu]" with 3 gives
// "out[3]". Results are cut to 79 characters.
std::string formatIndexed(const char* pattern, size_t index) {
  char name[80];
  std::snprintf(name, sizeof name, pattern, index);
  return name;
}

// Binds element `index` to the store's parameter `name` in the current slot,
// or to a detached one made from `fallback`.
void bindElement(qlp_param* p, size_t index, const std::string& name, const char* fallback) {
  if (index >= p->elements.size()) return;
  // The lookup uses the current slot while a detached element takes the parameter's slot, so the
  // two should be the same during linking.
  core_param* found = param_find(name.c_str());
  // An earlier detached element is released before the pointer is replaced; a pointer into the
  // store is simply dropped.
  if (p->element_owned[index]) freeDetached(p->elements[index]);
  if (found) {
    p->elements[index] = found;
    p->element_owned[index] = false;
  } else {
    std::fprintf(stderr, "Can't link to core parameter: %s slot %d default: %s\n", name.c_str(), param_current_slot(),
                 fallback ? fallback : "(none)");
    core_param* c = detachedParam(p->slot, qlp_type_is_string(p->type) ? PARAM_STRING : PARAM_INT);
    // The name lets qlp_param_set_text address the hub even though the store has no such
    // parameter.
    c->name = strdup(name.c_str());
    if (fallback) applyQuietly(c, fallback);
    p->elements[index] = c;
    p->element_owned[index] = true;
  }
  // Checks an automatic OID, from the first possible one up to the last handed out. It just logs
  // when such a parameter is writable or has a level above 1; the binding stands.
  if (p->oid >= kQlpFirstAutoOid && p->oid <= gQlpSlots[p->slot].next_auto && found) {
    if (p->writable) log_msg(4, "Automatic OID for param %s not READONLY.\n", p->name.c_str());
    if (found->level > 1) log_msg(4, "Automatic OID for param %s not NON_PERSISTENT.\n", p->name.c_str());
  }
}

// The handler of a linked entry: the value reached the store; a detached
// element takes it here; then the slot's value handler announces it.
void linkedHandler(scl_entry* entry, const char* value) {
  qlp_param* p = entry->param;
  if (!p) return;
  // Deals with element 0 alone. The elements of an array have entries of their own, served by
  // arrayElementHandler.
  if (!p->elements.empty() && p->element_owned[0]) applyQuietly(p->elements[0], value);
  if (gValue) gValue(p);
}

// One record per array element, stored as the data of its entry. qlp_model_reset recognises these
// entries by their handler, so an entry given another handler would no longer have its record
// freed.
struct ArrayElementData {
  qlp_param* param;
  size_t index;
};

// The array hook gets the entry and not the parameter, because the entry's name tells which
// element changed.
void arrayElementHandler(scl_entry* entry, const char* value) {
  auto* d = static_cast<ArrayElementData*>(entry->data);
  if (!d) return;
  if (d->index < d->param->elements.size() && d->param->element_owned[d->index])
    applyQuietly(d->param->elements[d->index], value);
  if (gArray) gArray(entry);
}

// Sets leave through the parameter's main entry and not through those of the elements. Filling the
// notify field here also makes scl_set_writer place the real writer in the second field.
int arrayNotify(const char*, size_t) {
  log_msg(4, "ERROR: array_cb_notify() should not be called\n");
  return -1;
}

// A negative result tells scl_notify that the redirect did not take the line, and the writer is
// tried next.
int redirectedNotify(const char* line, size_t length) { return event_comm_redirect_write(line, length) < 0 ? -1 : 0; }

// The entry goes into the current slot. data is what the handler works with and can be a record of
// another type, while param leads to the parameter itself in each case.
scl_entry* registerLinked(const std::string& name, scl_handler_fn handler, scl_line_fn notify, scl_line_fn writer,
                          void* data, qlp_param* p) {
  scl_entry* e = scl_register(param_current_slot(), name.c_str(), handler, notify, data);
  scl_set_writer(e, writer);
  e->param = p;
  return e;
}

// sub tells the builders apart: 0 and 1 are plain, 2 and 3 have a step, 4 and 5 have display
// limits, and the odd ones come from the range32 functions. The check and the JSON form both
// depend on it.
qlp_constraint* newRange(int sub, long min, long max) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_RANGE;
  c->sub = sub;
  c->min = min;
  c->max = max;
  return c;
}

// An item without a label sets the counter and adds no choice. Null with 5, then "A" and "B",
// gives A = 5 and B = 6; the value field of an item with a label is not read.
qlp_constraint* choiceList(int kind, std::initializer_list<qlp_choice_item> items) {
  auto* c = new qlp_constraint();
  c->kind = kind;
  long next = 0;
  for (const qlp_choice_item& item : items) {
    if (!item.label) {
      next = item.value;
      continue;
    }
    c->choices.push_back({next, item.label});
    ++next;
  }
  return c;
}

// Splits tab-separated entries.
std::vector<std::string> tabEntries(const char* text) {
  // Empty entries count, because callers number by position: "a", tab, tab, "b" gives three
  // entries. A null or empty text gives none.
  std::vector<std::string> out;
  if (!text || !*text) return out;
  std::string all(text);
  size_t start = 0;
  for (;;) {
    const size_t tab = all.find('\t', start);
    out.push_back(all.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// "number,name" entries; an entry without a comma is skipped.
void numberedEntries(const char* text, const std::function<void(long, const std::string&, const std::string&)>& take) {
  // "12,Cam 1" calls take with 12, "12" and "Cam 1". The split is at the first comma, so the name
  // may contain more, and the number is also passed as written for callers that build a text from
  // it.
  for (const std::string& entry : tabEntries(text)) {
    const size_t comma = entry.find(',');
    if (comma == std::string::npos) continue;
    const std::string number = entry.substr(0, comma);
    take(std::strtol(number.c_str(), nullptr, 0), number, entry.substr(comma + 1));
  }
}

// Goes one step. A nested extended constraint comes back as it is, and qlp_constraint_json then
// logs it and returns null.
const qlp_constraint* followExtended(const qlp_constraint* c, int slot) {
  if (c && c->kind == QLP_CONSTRAINT_EXTENDED) {
    const qlp_ext* e = qlp_ext_find(slot, c->ext_oid);
    return e ? e->constraint : nullptr;
  }
  return c;
}

// Reads a 16-bit pattern as a signed number: 0xFFFF becomes -1 and 0x8000 becomes -32768. Values
// outside 0x8000 to 0xFFFF, including numbers that are already negative, pass unchanged.
long signed16(long v) { return v > 0x7FFF && v <= 0xFFFF ? v - 0x10000 : v; }

// Levels above 1 move up by two, so level 2 ranks 4 and leaves rank 2 for OID 0xFF08, between the
// levels 1 and 2. OID 0xFF07 gets 100 to come ahead of the usual levels, and detached elements
// rank 0.
int rankOf(const qlp_param* p) {
  if (p->oid == 0xFF07) return 100;
  if (p->oid == 0xFF08) return 2;
  if (p->elements.empty() || !p->elements[0] || p->element_owned[0]) return 0;
  const int level = p->elements[0]->level;
  return level > 1 ? level + 2 : level;
}

const char* listingName(const qlp_param* p) {
  if (!p->elements.empty() && p->elements[0] && p->elements[0]->name) return p->elements[0]->name;
  if (!p->name.empty()) return p->name.c_str();
  return "(unnamed)";
}

// Higher rank first, then name, then OID. OIDs are unique within a slot, so two parameters of a
// slot do not compare as equal and the order is the same on each run.
bool listingBefore(const qlp_param* a, const qlp_param* b) {
  const int ra = rankOf(a), rb = rankOf(b);
  if (ra != rb) return ra > rb;
  const int byName = std::strcmp(listingName(a), listingName(b));
  if (byName != 0) return byName < 0;
  return a->oid < b->oid;
}

// Null stands for the current menu of the current slot, or of slot 0 when none is selected. The
// result is still null before the first menu, so callers test it.
qlp_menu* menuOr(qlp_menu* m) { return m ? m : (gQlpSlots[param_current_slot() < 0 ? 0 : param_current_slot()].current); }

}  // namespace

// ---------------------------------------------------------------- names

const char* qlp_type_name(int type) {
  // Indexed by type code, so the entries cannot be moved, and the bound below has to grow with the
  // table. The texts end up in the JSON descriptors.
  static const char* const names[] = {
      "UNDEFINED0", "INT8U", "INT16", "INT16U", "INT32", "INT32U", "FLOAT32", "STRING", "BOOLEAN", "COMMAND",
      "ALARM", "UNDEFINDED11", "INT16_ARRAY", "UNDEFINDED13", "INT32_ARRAY", "UNDEFINDED15", "FLOAT32_ARRAY",
      "STRING_ARRAY", "BYTE_ARRAY"};
  return type >= 0 && type < 19 ? names[type] : "UNKNOWN";
}

const char* qlp_widget_name(int type, int widget) {
  // Strings and other types number their widgets differently: 7 is "title" here and "combo" in the
  // second table. Number 2 is "hidden" in both, which the descriptor relies on.
  static const char* const strings[34] = {
      "default", "text-display", "hidden", "text", "password", "title-line", "line", "title", "tab", "license",
      "header", "combo", "dot", "html-text", "multiline-text", "default", "default", "default", "default", "default",
      "default", "default", "default", "color-picker", "default", "default", "default", "default", "default",
      "default", "default", "default", "default", "color-picker-popup"};
  static const char* const others[39] = {"default",
                                         "text-display",
                                         "hidden",
                                         "slider-horizontal",
                                         "slider-vertical",
                                         "spinner",
                                         "text",
                                         "combo",
                                         "checkbox",
                                         "radio",
                                         "radio-vertical",
                                         "button-prompt",
                                         "button",
                                         "toggle",
                                         "ip",
                                         "array-vertical",
                                         "array-horizontal",
                                         "progress",
                                         "file-download",
                                         "level-meter",
                                         "menu-popup",
                                         "timer",
                                         "radio-toggle",
                                         "color-picker",
                                         "slider-horizontal-nolabel",
                                         "slider-vertical-nolabel",
                                         "fader",
                                         "wheel",
                                         "spinner-hex",
                                         "positioner",
                                         "joystick-crosshair",
                                         "tree",
                                         "tree-popup",
                                         "color-picker-popup",
                                         "joystick",
                                         "list",
                                         "table",
                                         "scroll-horizontal",
                                         "scroll-vertical"};
  if (qlp_type_is_string(type)) return widget >= 0 && widget < 34 ? strings[widget] : "default";
  return widget >= 0 && widget < 39 ? others[widget] : "default";
}

bool qlp_type_is_string(int type) { return type == QLP_STRING || type == QLP_STRING_ARRAY; }

bool qlp_type_is_array(int type) {
  return type == QLP_INT16_ARRAY || type == QLP_INT32_ARRAY || type == QLP_FLOAT32_ARRAY ||
         type == QLP_STRING_ARRAY || type == QLP_BYTE_ARRAY;
}

// ------------------------------------------------------------ constraints

qlp_constraint* qlp_constraint_none() { return new qlp_constraint(); }
// Of the range builders, this one and its display and step relatives differ in sub alone;
// qlp_constraint_check tests the limits of this plain form.
qlp_constraint* qlp_constraint_range(int min, int max) { return newRange(0, min, max); }
qlp_constraint* qlp_constraint_range32(long min, long max) { return newRange(1, min, max); }

qlp_constraint* qlp_constraint_range_step(int min, int max, int step) {
  qlp_constraint* c = newRange(2, min, max);
  c->step = step;
  return c;
}

qlp_constraint* qlp_constraint_range32_step(long min, long max, long step) {
  qlp_constraint* c = newRange(3, min, max);
  c->step = step;
  return c;
}

// The display limits are stored beside the real ones and passed on in the JSON form. No value is
// converted here.
qlp_constraint* qlp_constraint_range_display(int min, int max, int display_min, int display_max) {
  qlp_constraint* c = newRange(4, min, max);
  c->display_min = display_min;
  c->display_max = display_max;
  return c;
}

qlp_constraint* qlp_constraint_range32_display(long min, long max, long display_min, long display_max) {
  qlp_constraint* c = newRange(5, min, max);
  c->display_min = display_min;
  c->display_max = display_max;
  return c;
}

// Changes the limits in place, sends no trap, and returns new width over old as a factor for
// qlp_param_scale: 0..100 changed to 0..50 gives 0.5. An old width of zero gives 0, and scaling by
// that would set the value to 0.
double qlp_constraint_set_range(qlp_constraint* c, long min, long max) {
  const double old = static_cast<double>(c->max - c->min);
  c->min = min;
  c->max = max;
  return old == 0 ? 0 : static_cast<double>(max - min) / old;
}

// The ratio concerns the display widths; the real limits stay as they are.
double qlp_constraint_set_display_range(qlp_constraint* c, long min, long max) {
  const double old = static_cast<double>(c->display_max - c->display_min);
  c->display_min = min;
  c->display_max = max;
  return old == 0 ? 0 : static_cast<double>(max - min) / old;
}

qlp_constraint* qlp_constraint_int_choice(std::initializer_list<qlp_choice_item> items) {
  return choiceList(QLP_CONSTRAINT_INT_CHOICE, items);
}

qlp_constraint* qlp_constraint_int_choice32(std::initializer_list<qlp_choice_item> items) {
  return choiceList(QLP_CONSTRAINT_INT_CHOICE32, items);
}

// Position is value, counted from 0. "Off", tab, tab, "On" makes On 2, because the empty entry in
// between takes number 1.
qlp_constraint* qlp_constraint_choices_from_tabs(const char* text) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_INT_CHOICE32;
  long value = 0;
  for (const std::string& label : tabEntries(text)) c->choices.push_back({value++, label});
  return c;
}

// Here the text supplies the values: "0x10,HD", tab, "3,SD" gives HD = 16 and SD = 3, in the order
// listed.
qlp_constraint* qlp_constraint_choices_from_pairs(const char* text) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_INT_CHOICE32;
  numberedEntries(text, [c](long value, const std::string&, const std::string& label) {
    c->choices.push_back({value, label});
  });
  return c;
}

qlp_constraint* qlp_constraint_string_choice(std::initializer_list<const char*> labels) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_STRING_CHOICE;
  // Labels must not be null, since a std::string is built from each directly.
  for (const char* label : labels) c->labels.emplace_back(label);
  return c;
}

qlp_constraint* qlp_constraint_string_string_choice(int expected) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_STRING_STRING_CHOICE;
  // The expected count is a hint for reserving room, capped at 4096 so that a huge number does not
  // claim memory up front. More pairs can still be added.
  if (expected > 0) c->pairs.reserve(static_cast<size_t>(std::min(expected, 4096)));
  return c;
}

// The first half is what gets sent and compared, the second is what is shown. Null becomes "".
void qlp_constraint_add_pair(qlp_constraint* c, const char* value, const char* label) {
  c->pairs.emplace_back(value ? value : "", label ? label : "");
}

// Bit numbers follow the position in the list, so the third entry is bit 2 and appears in the MIB
// as 0x0004. The given value is stored apart from that.
qlp_constraint* qlp_constraint_alarm_table(std::initializer_list<std::pair<int, const char*>> entries) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_ALARM_TABLE;
  int bit = 0;
  for (const auto& [value, label] : entries) c->alarms.push_back({bit++, value, label ? label : ""});
  return c;
}

// Keeps the OID alone and resolves it at each use, so the extended object can be created or
// changed later.
qlp_constraint* qlp_constraint_extended(unsigned ext_oid) {
  auto* c = new qlp_constraint();
  c->kind = QLP_CONSTRAINT_EXTENDED;
  c->ext_oid = ext_oid;
  return c;
}

qlp_constraint* qlp_constraint_copy(const qlp_constraint* c) { return c ? new qlp_constraint(*c) : nullptr; }

void qlp_constraint_free(qlp_constraint* c) { delete c; }

// Tests plain ranges and integer choices; other kinds, and a null constraint, accept the value.
int qlp_constraint_check(const qlp_constraint* c, long value) {
  if (!c) return 1;
  if (c->kind == QLP_CONSTRAINT_RANGE && c->sub == 0) {
    // With a negative limit the value may arrive as a 16-bit pattern: for -10..10, 0xFFFE is read
    // as -2 and accepted. For 0..65535 it stays 65534.
    const long v = (c->min < 0 || c->max < 0) ? signed16(value) : value;
    return v >= c->min && v <= c->max ? 1 : 0;
  }
  if (c->kind == QLP_CONSTRAINT_INT_CHOICE || c->kind == QLP_CONSTRAINT_INT_CHOICE32) {
    for (const qlp_choice& choice : c->choices)
      if (choice.value == value) return 1;
    return 0;
  }
  return 1;
}

// Integer choices give their stored value, string choices their position in the list. A null
// argument or an unknown label gives the fallback.
long qlp_constraint_choice_value(const qlp_constraint* c, const char* label, long fallback) {
  if (!c || !label) return fallback;
  for (const qlp_choice& choice : c->choices)
    if (choice.label == label) return choice.value;
  for (size_t i = 0; i < c->labels.size(); ++i)
    if (c->labels[i] == label) return static_cast<long>(i);
  return fallback;
}

// The builders fill one of the three lists, so the index applies to whichever has entries. The
// text belongs to the constraint and is valid as long as that stays unchanged.
const char* qlp_constraint_choice_at(const qlp_constraint* c, int index) {
  if (!c || index < 0) return nullptr;
  const size_t i = static_cast<size_t>(index);
  if (i < c->choices.size()) return c->choices[i].label.c_str();
  if (i < c->labels.size()) return c->labels[i].c_str();
  if (i < c->pairs.size()) return c->pairs[i].second.c_str();
  return nullptr;
}

const char* qlp_constraint_label_value(const qlp_constraint* c, long value) {
  if (!c) return nullptr;
  for (const qlp_choice& choice : c->choices)
    if (choice.value == value) return choice.label.c_str();
  return nullptr;
}

// "12,Cam 1" becomes the value "12 s" in the first list and "12 df" in the second, both shown as
// "Cam 1". "Normal" with "0 n" always comes first.
qlp_constraint* qlp_build_source_choices(const char*, const char* sources, const char* follows) {
  qlp_constraint* c = qlp_constraint_string_string_choice(0);
  qlp_constraint_add_pair(c, "0 n", "Normal");
  numberedEntries(sources, [c](long, const std::string& number, const std::string& name) {
    qlp_constraint_add_pair(c, (number + " s").c_str(), name.c_str());
  });
  numberedEntries(follows, [c](long, const std::string& number, const std::string& name) {
    qlp_constraint_add_pair(c, (number + " df").c_str(), name.c_str());
  });
  return c;
}

// The caller owns the result. It is null for no constraint and for the kinds without a JSON form,
// and the descriptor then leaves the member out.
cJSON* qlp_constraint_json(const qlp_constraint* c) {
  if (!c) return nullptr;
  cJSON* out = nullptr;
  switch (c->kind) {
    case QLP_CONSTRAINT_RANGE:
      out = cJSON_CreateObject();
      cJSON_AddStringToObject(out, "type", c->sub == 2 || c->sub == 3 ? "INT_STEP_RANGE" : "INT_RANGE");
      cJSON_AddNumberToObject(out, "min", static_cast<double>(c->min));
      cJSON_AddNumberToObject(out, "max", static_cast<double>(c->max));
      if (c->sub == 2 || c->sub == 3) cJSON_AddNumberToObject(out, "step", static_cast<double>(c->step));
      if (c->sub == 4 || c->sub == 5) {
        cJSON_AddNumberToObject(out, "display_min", static_cast<double>(c->display_min));
        cJSON_AddNumberToObject(out, "display_max", static_cast<double>(c->display_max));
      }
      break;
    case QLP_CONSTRAINT_INT_CHOICE:
    case QLP_CONSTRAINT_INT_CHOICE32: {
      out = cJSON_CreateObject();
      cJSON_AddStringToObject(out, "type", "INT_CHOICE");
      cJSON* list = cJSON_AddArrayToObject(out, "choices");
      for (const qlp_choice& choice : c->choices) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "name", choice.label.c_str());
        cJSON_AddNumberToObject(item, "value", static_cast<double>(choice.value));
        cJSON_AddItemToArray(list, item);
      }
      break;
    }
    case QLP_CONSTRAINT_STRING_CHOICE: {
      out = cJSON_CreateObject();
      cJSON_AddStringToObject(out, "type", "STRING_CHOICE");
      cJSON* list = cJSON_AddArrayToObject(out, "choices");
      for (const std::string& label : c->labels) cJSON_AddItemToArray(list, cJSON_CreateString(label.c_str()));
      break;
    }
    case QLP_CONSTRAINT_STRING_STRING_CHOICE: {
      out = cJSON_CreateObject();
      cJSON_AddStringToObject(out, "type", "STRING_STRING_CHOICE");
      cJSON* list = cJSON_AddArrayToObject(out, "choices");
      for (const auto& [value, label] : c->pairs) {
        cJSON* item = cJSON_CreateObject();
        // The shown label goes out as "key" and the text to be sent back as "value".
        cJSON_AddStringToObject(item, "key", label.c_str());
        cJSON_AddStringToObject(item, "value", value.c_str());
        cJSON_AddItemToArray(list, item);
      }
      cJSON_AddTrueToObject(out, "strict");
      break;
    }
    case QLP_CONSTRAINT_ALARM_TABLE:
      log_msg(4, "ALARM_TABLE handling not implemented\n");
      break;
    case QLP_CONSTRAINT_EXTENDED:
      log_msg(4, "EXTENDED handling not implemented\n");
      break;
    default:
      break;
  }
  return out;
}

// ---------------------------------------------------- slot-control entries

scl_entry* scl_register(int slot, const char* name, scl_handler_fn handler, scl_line_fn notify, void* data) {
  // Names are unique within a slot. A repeated name or a slot out of range, such as no current
  // slot, ends the process, so callers need not test the result.
  QlpSlot* s = slotOf(slot);
  if (!s || s->entries.count(name)) {
    std::printf("CRITICAL: already registered <%s>\n", name);
    std::fflush(stdout);
    definitionError();
  }
  auto* e = new scl_entry();
  e->name = name;
  e->slot = slot;
  e->handler = handler;
  e->notify = notify;
  e->data = data;
  s->entries.emplace(name, e);
  return e;
}

// Fills the first free place, notify before writer; with both taken the call changes nothing.
void scl_set_writer(scl_entry* e, scl_line_fn writer) {
  if (!e) return;
  if (!e->notify)
    e->notify = writer;
  else if (!e->writer)
    e->writer = writer;
}

scl_entry* scl_find_in(int slot, const char* name) {
  QlpSlot* s = slotOf(slot);
  if (!s || !name) return nullptr;
  const auto it = s->entries.find(name);
  return it == s->entries.end() ? nullptr : it->second;
}

std::vector<scl_entry*> scl_entries(int slot) {
  std::vector<scl_entry*> out;
  if (const QlpSlot* s = slotOf(slot))
    for (const auto& [name, e] : s->entries) out.push_back(e);
  return out;
}

scl_entry* scl_find(const char* name) { return scl_find_in(param_current_slot(), name); }

// Tries notify and, if that is missing or fails, the writer. One success is enough for 0, and a
// null entry counts as a failure.
int scl_notify(scl_entry* e, const char* line, size_t length) {
  if (e && e->notify && e->notify(line, length) >= 0) return 0;
  if (e && e->writer && e->writer(line, length) >= 0) return 0;
  std::fprintf(stderr, "%s failed: %s", "scl_notify", line);
  return -1;
}

void scl_dispatch_line(line_reader*, char* line, int) {
  // The name ends at the first blank or equals sign: "vol=5" gives "vol" and "5", and "vol=" gives
  // an empty value. A bare "vol" hands the handler null, so handlers must cope with that.
  const size_t cut = std::strcspn(line, " =");
  const std::string name(line, cut);
  scl_entry* e = scl_find(name.c_str());
  if (!e || !e->handler) return;
  e->handler(e, line[cut] ? line + cut + 1 : nullptr);
}

int scl_default_writer(const char* line, size_t length) {
  event_comm* hub = event_comm_default();
  if (!hub) return -1;
  // A partial write counts as a failure, as the hub would have received a broken line.
  return event_comm_write(hub, line, length) == static_cast<int>(length) ? 0 : -1;
}

// -------------------------------------------------------------- parameters

qlp_param* qlp_param_new(int slot, unsigned oid, const char* name, int type, int size, int writable, int precision,
                         int widget, int count, qlp_constraint* constraint) {
  QlpSlot* s = slotOf(slot);
  if (!s) {
    log_msg(3, "qlp_param_new: slot %d out of range\n", slot);
    definitionError();
  }
  // OID 0 asks for an automatic one, taken from the slot's counter.
  if (oid == 0) oid = ++s->next_auto;
  oid &= 0xFFFF;
  auto* p = new qlp_param();
  p->slot = slot;
  p->oid = oid;
  p->type = static_cast<unsigned char>(type);
  p->size = static_cast<unsigned char>(size);
  // The byte field holds the low eight bits of the size, whereas this one keeps the full number,
  // which qlp_param_set_text uses for its length limit.
  p->defined_size = size;
  p->writable = writable ? 1 : 0;
  p->precision = static_cast<unsigned char>(precision);
  p->widget = static_cast<unsigned char>(widget);
  p->name = name ? name : "";
  // The parameter takes over the constraint and frees it later, so one object must not be given to
  // two parameters. The empty constraint in place of null spares later code a test.
  p->constraint = constraint ? constraint : qlp_constraint_none();
  const auto existing = s->params.find(oid);
  if (existing != s->params.end()) {
    std::printf("multiple definition of OID 0x%04x (%s)\n", oid, existing->second->name.c_str());
    std::printf("multiple definition of OID 0x%04x (%s)\n", oid, p->name.c_str());
    std::fflush(stdout);
    definitionError();
  }
  // A count of zero or less still gives one element, so scalars and arrays share the same layout.
  const size_t elements = count > 0 ? static_cast<size_t>(count) : 1;
  p->elements.assign(elements, nullptr);
  p->element_owned.assign(elements, false);
  // Each element starts out detached and is usable before any linking. For other types the
  // pointers stay null, which is why the readers further down test them.
  if (isIntegerType(type) || qlp_type_is_string(type) || type == QLP_BYTE_ARRAY) {
    for (size_t i = 0; i < elements; ++i) {
      p->elements[i] = qlp_type_is_string(type) ? qlp_element_new_str(slot)
                       : type == QLP_BYTE_ARRAY ? detachedParam(slot, PARAM_BYTES)
                                                : qlp_element_new_int(slot, false);
      p->element_owned[i] = true;
    }
  } else {
    log_msg(4, "Can't make param type: %d\n", type);
  }
  s->params.emplace(oid, p);
  // The parameter joins the slot's current menu, so the order of definitions shapes the menus. One
  // created before the first menu is in none.
  if (s->current) s->current->oids.push_back(static_cast<uint16_t>(oid));
  s->active = true;
  return p;
}

qlp_param* qlp_param_find(int slot, unsigned oid) {
  QlpSlot* s = slotOf(slot);
  if (!s) return nullptr;
  const auto it = s->params.find(oid);
  return it == s->params.end() ? nullptr : it->second;
}

// Releases the constraint and the detached elements; elements that belong to the core store are
// left alone.
void qlp_param_free(qlp_param* p) {
  if (!p) return;
  QlpSlot& s = gQlpSlots[p->slot];
  s.params.erase(p->oid);
  s.listing.erase(std::remove(s.listing.begin(), s.listing.end(), p), s.listing.end());
  for (size_t i = 0; i < p->elements.size(); ++i)
    if (p->element_owned[i]) freeDetached(p->elements[i]);
  qlp_constraint_free(p->constraint);
  delete p;
}

void qlp_slot_publish(int slot) {
  QlpSlot* s = slotOf(slot);
  if (!s) return;
  // Starts from an empty list, so publishing again after further definitions does not double the
  // entries.
  s->listing.clear();
  for (const auto& [oid, p] : s->params) s->listing.push_back(p);
  std::sort(s->listing.begin(), s->listing.end(), listingBefore);
}

bool qlp_slot_active(int slot) {
  const QlpSlot* s = slotOf(slot);
  return s && s->active;
}

std::vector<qlp_param*> qlp_slot_params(int slot) {
  std::vector<qlp_param*> out;
  if (const QlpSlot* s = slotOf(slot))
    for (const auto& [oid, p] : s->params) out.push_back(p);
  return out;
}

// Sorts a fresh copy on each call and so does not depend on an earlier publish.
std::vector<qlp_param*> qlp_slot_listing(int slot) {
  std::vector<qlp_param*> out = qlp_slot_params(slot);
  std::sort(out.begin(), out.end(), listingBefore);
  return out;
}

void qlp_param_set_enabled(int slot, unsigned oid, int enabled) {
  qlp_param* p = qlp_param_find(slot, oid);
  if (!p) {
    logUnknown(oid);
    return;
  }
  const unsigned char access = enabled ? 1 : 0;
  // An unchanged access ends here, so repeated calls send no traps.
  if (p->writable == access) return;
  p->writable = access;
  trapDescriptor(p, access);
}

// The strict form for OIDs that have to exist: an unknown one aborts the process, where
// qlp_param_set_enabled would log it and return.
void qlp_oid_set_access(int slot, unsigned oid, int enabled) {
  if (!qlp_param_find(slot, oid)) {
    log_msg(3, "UNDEFINED OID: %s(%04X, %d);\n", "qlp_oid_set_access", oid, enabled);
    std::abort();
  }
  qlp_param_set_enabled(slot, oid, enabled);
}

void qlp_param_set_widget(int slot, unsigned oid, int widget) {
  qlp_param* p = qlp_param_find(slot, oid);
  if (!p) {
    logUnknown(oid);
    return;
  }
  p->widget = static_cast<unsigned char>(widget);
  trapDescriptor(p, 2);
}

// A parameter that is not shown keeps its widget number; the descriptor reports "hidden" in its
// place until it is shown again.
void qlp_param_set_shown(qlp_param* p, int shown) {
  p->shown = shown;
  trapDescriptor(p, 2);
}

void qlp_param_set_name(qlp_param* p, const char* name) {
  p->name = name ? name : "";
  trapDescriptor(p, 2);
}

// Takes over c, and null puts the empty constraint in place.
void qlp_param_set_constraint(qlp_param* p, qlp_constraint* c) {
  const auto isChoice = [](const qlp_constraint* k) {
    return k && (k->kind == QLP_CONSTRAINT_INT_CHOICE || k->kind == QLP_CONSTRAINT_INT_CHOICE32);
  };
  // Worked out before the old constraint is freed, because it reads it. It tells the trap sender
  // whether one integer choice list replaced another.
  const int both = isChoice(p->constraint) && isChoice(c) ? 1 : 0;
  // Passing the constraint already in use is allowed: after a change in place it announces the
  // change without freeing the object.
  if (c != p->constraint) qlp_constraint_free(p->constraint);
  p->constraint = c ? c : qlp_constraint_none();
  if (gTraps.constraint) gTraps.constraint(p->slot, p->oid, both);
}

void qlp_param_set_tcp_only(qlp_param* p, int on) {
  p->flags = static_cast<unsigned char>(on ? (p->flags | 1) : (p->flags & ~1));
}
int qlp_param_is_tcp_only(const qlp_param* p) { return p->flags & 1; }
void qlp_param_set_mib_object(qlp_param* p, const char* text) { p->mib_object = text ? text : ""; }
void qlp_param_set_mib_notification(qlp_param* p, const char* text) { p->mib_notification = text ? text : ""; }
void qlp_param_set_description(qlp_param* p, const char* text) { p->description = text ? text : ""; }
void qlp_param_set_extra(qlp_param* p, int extra) { p->extra = static_cast<unsigned char>(extra); }

const char* qlp_param_get_str(qlp_param* p) {
  if (!p || p->elements.empty() || !p->elements[0]) return "";
  return param_get_str(p->elements[0]);
}

// Fits a stored value to a changed range, with the factor from qlp_constraint_set_range: 40 times
// 0.5 gives 20. Halves round away from zero, so 5 gives 3. The value is set quietly, without
// notification.
void qlp_param_scale(qlp_param* p, double factor) {
  if (qlp_type_is_array(p->type)) {
    log_msg(4, "param_scale: can't handle arrays");
    return;
  }
  if (p->type != QLP_INT16 && p->type != QLP_INT32) {
    log_msg(4, "param_scale: can't handle type %d\n", p->type);
    return;
  }
  core_param* c = p->elements[0];
  const double scaled = std::round(static_cast<double>(c->value) * factor);
  // Converting a double outside the range of int is undefined, hence the clamp before the cast.
  param_set_int_quiet(c, static_cast<int>(std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, scaled))));
}

// Makes a read-only string with an automatic OID. The size counts the final NUL and stops at 255
// so that it fits the byte field; the stored text itself is not cut.
qlp_param* qlp_text_param_new(int slot, const char* text, const char* name, int widget) {
  const size_t length = std::strlen(text ? text : "") + 1;
  qlp_param* p = qlp_param_new(slot, 0, name ? name : "", QLP_STRING, static_cast<int>(std::min<size_t>(length, 255)),
                               0, 0, widget, 1, nullptr);
  param_set_str_quiet(p->elements[0], text ? text : "");
  return p;
}

// The widget numbers in these helpers index the string table of qlp_widget_name: 10 is "header", 8
// "tab", 13 "html-text", 6 "line" and 5 "title-line".
qlp_param* qlp_header_new(int slot, const char* text) { return qlp_text_param_new(slot, text, nullptr, 10); }
qlp_param* qlp_tab_new(int slot, const char* text) { return qlp_text_param_new(slot, text, "Tab", 8); }
qlp_param* qlp_html_new(int slot, const char* text) { return qlp_text_param_new(slot, text, nullptr, 13); }
qlp_param* qlp_line_new(int slot) { return qlp_text_param_new(slot, "", nullptr, 6); }
qlp_param* qlp_title_line_new(int slot) { return qlp_text_param_new(slot, "", nullptr, 5); }

// ----------------------------------------------------------------- linking

void qlp_link_param(const char* name, qlp_param* p) {
  // Registering comes first, so a name already in use ends the process before the element is
  // touched.
  p->scl = registerLinked(name, linkedHandler, redirectedNotify, scl_default_writer, p, p);
  bindElement(p, 0, name, nullptr);
}

// A null handler or writer selects the default. A handler given here replaces linkedHandler
// entirely, so it has to update a detached element and call the value handler itself if that is
// wanted.
void qlp_link_param_cb(const char* name, scl_handler_fn handler, scl_line_fn writer, qlp_param* p) {
  p->scl = registerLinked(name, handler ? handler : linkedHandler, redirectedNotify,
                          writer ? writer : scl_default_writer, p, p);
  bindElement(p, 0, name, nullptr);
}

void qlp_link_array_param(const char* pattern, qlp_param* p) {
  // The unformatted pattern is registered too, as the parameter's main entry through which sets
  // are sent. With "gain[%zu]" and two elements, the names "gain[0]" and "gain[1]" follow.
  p->scl = registerLinked(pattern, linkedHandler, redirectedNotify, scl_default_writer, p, p);
  for (size_t i = 0; i < p->elements.size(); ++i) {
    const std::string name = formatIndexed(pattern, i);
    registerLinked(name, arrayElementHandler, arrayNotify, scl_default_writer, new ArrayElementData{p, i}, p);
    bindElement(p, i, name, nullptr);
  }
}

void qlp_link_array_indexed(const char* pattern, qlp_param* p, const char* fallback, size_t first) {
  // The first index is part of the main entry's name, so several parameters can share a pattern:
  // "gain%zu" from 1 registers "gain%zu[1]", then "gain1" and "gain2".
  p->scl = registerLinked(std::string(pattern) + "[" + std::to_string(first) + "]", linkedHandler, redirectedNotify,
                          scl_default_writer, p, p);
  for (size_t i = 0; i < p->elements.size(); ++i) {
    const std::string name = formatIndexed(pattern, first + i);
    // The record holds the position within the parameter, from 0, and not the number that appears
    // in the name.
    registerLinked(name, arrayElementHandler, arrayNotify, scl_default_writer, new ArrayElementData{p, i}, p);
    bindElement(p, i, name, fallback);
  }
}

void qlp_link_param_data(const char* name, scl_handler_fn handler, scl_line_fn writer, qlp_param* p, int value) {
  // The handler finds this marked record in the entry's data where the other link functions put
  // the parameter itself. The slot keeps the record and frees it on reset.
  auto* data = new qlp_param_data{kQlpParamDataMarker, p, value};
  gQlpSlots[p->slot].param_data.push_back(data);
  p->scl = registerLinked(name, handler ? handler : linkedHandler, redirectedNotify,
                          writer ? writer : scl_default_writer, data, p);
  bindElement(p, 0, name, nullptr);
}

void qlp_param_set_fixed(qlp_param* p, const char* fallback) {
  for (size_t i = 0; i < p->elements.size(); ++i) {
    char text[256];
    // The fallback serves as a format with the element's index, so "ch%zu" gives each element its
    // own text.
    std::snprintf(text, sizeof text, fallback ? fallback : "", i);
    // An element bound to the store is exchanged for a detached one, so the fixed text does not
    // overwrite the shared value. The new element has no name, and qlp_param_set_text will refuse
    // it.
    if (!p->element_owned[i] || !p->elements[i]) {
      p->elements[i] = qlp_type_is_string(p->type) ? qlp_element_new_str(p->slot) : qlp_element_new_int(p->slot, false);
      p->element_owned[i] = true;
    }
    applyQuietly(p->elements[i], text);
  }
}

core_param* qlp_element_new_int(int slot, bool) { return detachedParam(slot, PARAM_INT); }
core_param* qlp_element_new_str(int slot) { return detachedParam(slot, PARAM_STRING); }

// A line with the bare name goes straight to the hub, past the entry's redirect.
void qlp_param_query(qlp_param* p) {
  if (p->elements.empty() || !p->elements[0] || !p->elements[0]->name) return;
  const std::string line = std::string(p->elements[0]->name) + "\n";
  scl_default_writer(line.data(), line.size());
}

// Checks the value and sends it as a line; the element itself is not changed here. Returns 0 when
// the line was taken and -1 otherwise.
int qlp_param_set_text(qlp_param* p, size_t index, const char* text, size_t length) {
  if (index >= p->elements.size() || !p->elements[index]) {
    log_msg(4, "qlp param 0x%X has no element %zu\n", p->oid, index);
    return -1;
  }
  core_param* c = p->elements[index];
  if (!c->name) {
    std::printf("CAN: no handler for oid %04x (%s[%zu])\n", p->oid, p->name.c_str(), index);
    return -1;
  }
  // The line is one hub line: a CR, LF or NUL would let the value speak
  // further lines (a "quit", a "default") to the hub.
  if (std::memchr(text, '\n', length) || std::memchr(text, '\r', length) || std::memchr(text, '\0', length)) {
    log_msg(4, "qlp param 0x%X: value refused, it holds a line break or NUL\n", p->oid);
    return -1;
  }
  const bool string = qlp_type_is_string(p->type);
  if (string && p->constraint && p->constraint->kind == QLP_CONSTRAINT_STRING_STRING_CHOICE) {
    // A choice's size counts its shown labels' room, not its values': what is
    // checked is that the value is one on offer.
    const std::string value(text, length);
    bool offered = false;
    for (const auto& pair : p->constraint->pairs) offered = offered || pair.first == value;
    if (!offered) {
      log_msg(4, "qlp param 0x%X: value refused, it is none of the choices\n", p->oid);
      return -1;
    }
  }
  // Numbers may have 63 characters. A string leaves one place for the NUL, so size 16 allows 15,
  // and size 0 allows just the empty text. A value from the pair list has passed its own check, so
  // its length sets the limit.
  const size_t limit = !string ? 63u
                       : p->constraint && p->constraint->kind == QLP_CONSTRAINT_STRING_STRING_CHOICE
                           ? length
                           : (p->defined_size > 0 ? size_t(p->defined_size) - 1u : 0u);
  if (length > limit) {
    log_msg(4, "qlp param 0x%X: value of %zu characters refused, at most %zu\n", p->oid, length, limit);
    return -1;
  }
  // "vol" and "5" become "vol=5" and a line feed. Array elements also go through the parameter's
  // main entry, as the element's name in the line says which one is meant.
  std::string line(c->name);
  line += '=';
  line.append(text, length);
  line += '\n';
  return scl_notify(p->scl, line.data(), line.size());
}

// Goes through the text form, so numbers meet the same tests for element, name and length.
int qlp_param_set_int(qlp_param* p, size_t index, long value) {
  const std::string text = std::to_string(value);
  return qlp_param_set_text(p, index, text.data(), text.size());
}

// Replaces the three hooks together; null turns one off.
void qlp_model_set_handlers(qlp_value_fn value, qlp_value_fn notifier, qlp_array_fn array) {
  gValue = value;
  gNotifier = notifier;
  gArray = array;
}
qlp_value_fn qlp_value_handler() { return gValue; }
qlp_value_fn qlp_notifier() { return gNotifier; }
void qlp_set_trap_senders(const qlp_trap_senders& senders) { gTraps = senders; }

// -------------------------------------------------------------------- menus

qlp_menu* qlp_menu_new_ext(int slot, unsigned group, unsigned id, long unique, const char* name, const char* extra) {
  QlpSlot* s = slotOf(slot);
  // Menus are identified by group and id within a slot. The pair has to be new, and the slot
  // valid.
  if (!s || s->menus.count({group, id})) {
    std::printf("duplicate menu %zu in group=%zu\n", static_cast<size_t>(id), static_cast<size_t>(group));
    std::fflush(stdout);
    definitionError();
  }
  auto* m = new qlp_menu();
  m->slot = slot;
  m->group = group;
  m->id = id;
  // A negative unique number is derived from the place: group 1, id 3 gives 0x103, which is 259.
  m->unique = unique < 0 ? (id | group << 8) : static_cast<unsigned>(unique);
  m->name = name ? name : "";
  if (extra) m->extra = extra;
  s->menus.emplace(std::make_pair(group, id), m);
  // From here on, new parameters of the slot are listed in this menu.
  s->current = m;
  return m;
}

qlp_menu* qlp_menu_new(int slot, unsigned group, unsigned id, long unique, const char* name) {
  return qlp_menu_new_ext(slot, group, id, unique, name, nullptr);
}

// Continues after the current menu in the same group, and the first menu of a slot becomes group
// 0, id 0. It does not search for a free id, so a clash with an existing menu ends the process.
qlp_menu* qlp_menu_add_ext(int slot, long unique, const char* name, const char* extra) {
  const qlp_menu* current = slotOf(slot) ? gQlpSlots[slot].current : nullptr;
  if (!current) return qlp_menu_new_ext(slot, 0, 0, unique, name, extra);
  return qlp_menu_new_ext(slot, current->group, current->id + 1, unique, name, extra);
}

qlp_menu* qlp_menu_add(int slot, long unique, const char* name) { return qlp_menu_add_ext(slot, unique, name, nullptr); }

// Opens the group after the current one with id 0; without a current menu that is group 0.
qlp_menu* qlp_menu_group_add(int slot, const char* name) {
  const qlp_menu* current = slotOf(slot) ? gQlpSlots[slot].current : nullptr;
  return qlp_menu_new(slot, current ? current->group + 1 : 0, 0, -1, name);
}

qlp_menu* qlp_menu_find(int slot, unsigned group, unsigned id) {
  QlpSlot* s = slotOf(slot);
  if (!s) return nullptr;
  const auto it = s->menus.find({group, id});
  return it == s->menus.end() ? nullptr : it->second;
}

qlp_menu* qlp_menu_current(int slot) { return slotOf(slot) ? gQlpSlots[slot].current : nullptr; }

void qlp_menu_add_oid(qlp_menu* m, unsigned oid) {
  if ((m = menuOr(m))) m->oids.push_back(static_cast<uint16_t>(oid));
}

void qlp_menu_add_oids(qlp_menu* m, std::initializer_list<unsigned> oids) {
  for (unsigned oid : oids) qlp_menu_add_oid(m, oid);
}

void qlp_menu_add_oid_once(qlp_menu* m, unsigned oid) {
  if (qlp_menu_oid_index(m, oid) < 0) qlp_menu_add_oid(m, oid);
}

void qlp_menu_remove_oid(qlp_menu* m, unsigned oid) {
  if (!(m = menuOr(m))) return;
  // Removes the first occurrence; an OID listed twice stays once. The comparison uses 16 bits, as
  // the list stores them.
  const auto it = std::find(m->oids.begin(), m->oids.end(), static_cast<uint16_t>(oid));
  if (it != m->oids.end()) m->oids.erase(it);
}

// Takes back the OID added last, such as the one a new parameter has just put into the current
// menu. 0 means that there was nothing to take.
unsigned qlp_menu_pop_oid(qlp_menu* m) {
  if (!(m = menuOr(m)) || m->oids.empty()) return 0;
  const unsigned oid = m->oids.back();
  m->oids.pop_back();
  return oid;
}

int qlp_menu_oid_index(qlp_menu* m, unsigned oid) {
  if (!(m = menuOr(m))) return -1;
  const auto it = std::find(m->oids.begin(), m->oids.end(), static_cast<uint16_t>(oid));
  return it == m->oids.end() ? -1 : static_cast<int>(it - m->oids.begin());
}

const std::vector<uint16_t>& qlp_menu_get_oids(qlp_menu* m) {
  // A lasting empty list, so that a reference can be returned when there is no menu. Otherwise the
  // reference leads to the menu's own list and follows later changes.
  static const std::vector<uint16_t> none;
  m = menuOr(m);
  return m ? m->oids : none;
}

void qlp_menu_set_state(qlp_menu* m, int state) {
  // The same state again sends no trap.
  if (!(m = menuOr(m)) || m->state == state) return;
  m->state = state;
  // The menu is named by group and id, so group 1, id 3 is 0x103 even when its unique number was
  // set to something else.
  if (gTraps.menu_state) gTraps.menu_state(m->slot, m->group << 8 | m->id, state);
}

int qlp_menu_get_state(qlp_menu* m) { return (m = menuOr(m)) ? m->state : 0; }

size_t qlp_menu_count(int slot, unsigned group) {
  const QlpSlot* s = slotOf(slot);
  if (!s) return 0;
  size_t n = 0;
  for (const auto& [key, m] : s->menus) n += key.first == group ? 1 : 0;
  return n;
}

// ----------------------------------------------------------- access groups

struct qlp_access_group {
  // The group owns the two constraints as templates, while the parameter is merely referred to and
  // has to outlive its use by the group.
  struct Member {
    qlp_param* param;
    std::unique_ptr<qlp_constraint> readonly, writable;
  };
  std::vector<Member> members;
};

qlp_access_group* qlp_access_group_new() { return new qlp_access_group(); }
void qlp_access_group_free(qlp_access_group* g) { delete g; }

// Takes over both constraints. Null for a state means that the parameter keeps its constraint when
// switched to it.
void qlp_access_group_add(qlp_access_group* g, qlp_param* p, qlp_constraint* readonly, qlp_constraint* writable) {
  g->members.push_back({p, std::unique_ptr<qlp_constraint>(readonly), std::unique_ptr<qlp_constraint>(writable)});
}

void qlp_access_group_add_param(qlp_access_group* g, qlp_param* p) { qlp_access_group_add(g, p, nullptr, nullptr); }

void qlp_access_group_apply(qlp_access_group* g, int writable) {
  const unsigned char access = writable ? 1 : 0;
  for (auto& m : g->members) {
    // A parameter already in the wanted state is skipped altogether, so its constraint is not
    // exchanged either.
    if (m.param->writable == access) continue;
    const qlp_constraint* c = access ? m.writable.get() : m.readonly.get();
    // The parameter takes over what it is given, so it gets a copy and the template remains for
    // the next switch. The constraint trap goes out before the one for access.
    if (c) qlp_param_set_constraint(m.param, qlp_constraint_copy(c));
    qlp_param_set_enabled(m.param->slot, m.param->oid, access);
  }
}

// ----------------------------------------------------------- extended OIDs

qlp_ext* qlp_ext_new(int slot, unsigned oid, int kind, const std::vector<unsigned char>& payload) {
  QlpSlot* s = slotOf(slot);
  // OID 0 takes the number after the highest in use.
  if (s && oid == 0) oid = ++s->last_ext;
  if (!s || s->exts.count(oid)) {
    std::printf("duplicate ext OID (0x%04x), or out of memory\n", oid);
    std::fflush(stdout);
    definitionError();
  }
  // An explicit OID raises the counter as well, so later automatic ones do not run into it.
  if (oid > s->last_ext) s->last_ext = oid;
  auto* e = new qlp_ext();
  e->oid = oid;
  e->slot = slot;
  e->kind = static_cast<unsigned char>(kind);
  // The data opens with the kind as two bytes, high byte first: kind 3 is stored as 00 03, and the
  // payload follows.
  e->data.resize(2 + payload.size());
  e->data[0] = static_cast<unsigned char>(kind >> 8);
  e->data[1] = static_cast<unsigned char>(kind);
  std::copy(payload.begin(), payload.end(), e->data.begin() + 2);
  s->exts.emplace(oid, e);
  return e;
}

qlp_ext* qlp_ext_new_value(int slot, unsigned oid, int sub_kind, int flag, const unsigned char* bytes, size_t length) {
  // A four-byte head that holds the sub kind and the flag. Without bytes the payload ends here and
  // has no length field.
  std::vector<unsigned char> payload = {0, 2, static_cast<unsigned char>(sub_kind), static_cast<unsigned char>(flag)};
  if (bytes) {
    // The length field has two bytes, high byte first, so longer data is cut at 65535. A length of
    // 300 is written as 01 2C.
    const size_t n = std::min<size_t>(length, 0xFFFF);
    payload.push_back(static_cast<unsigned char>(n >> 8));
    payload.push_back(static_cast<unsigned char>(n));
    payload.insert(payload.end(), bytes, bytes + n);
  }
  return qlp_ext_new(slot, oid, 3, payload);
}

qlp_ext* qlp_ext_new_string(int slot, unsigned oid, const char* text) {
  const char* t = text ? text : "";
  // The final NUL is counted and stored, so "abc" has length 4 and a null text becomes a single
  // NUL.
  return qlp_ext_new_value(slot, oid, 7, 0, reinterpret_cast<const unsigned char*>(t), std::strlen(t) + 1);
}

qlp_ext* qlp_ext_new_constraint(int slot, unsigned oid, qlp_constraint* c) {
  qlp_ext* e = qlp_ext_new(slot, oid, 1, {});
  // The object takes over the constraint and frees it with itself; the data holds just the kind.
  e->constraint = c;
  return e;
}

void qlp_ext_set_constraint(qlp_ext* e, qlp_constraint* c) {
  // Passing the present constraint again announces a change made in place without freeing it.
  if (c != e->constraint) qlp_constraint_free(e->constraint);
  e->constraint = c;
  if (gTraps.ext) gTraps.ext(e->slot, e->oid);
}

std::vector<qlp_ext*> qlp_slot_exts(int slot) {
  std::vector<qlp_ext*> out;
  if (const QlpSlot* s = slotOf(slot))
    for (const auto& [oid, e] : s->exts) out.push_back(e);
  return out;
}

qlp_ext* qlp_ext_find(int slot, unsigned oid) {
  QlpSlot* s = slotOf(slot);
  if (!s) return nullptr;
  const auto it = s->exts.find(oid);
  return it == s->exts.end() ? nullptr : it->second;
}

// Parameters refer to the object by OID, so after this their lookup finds nothing and they are
// described without a constraint.
void qlp_ext_free(qlp_ext* e) {
  if (!e) return;
  gQlpSlots[e->slot].exts.erase(e->oid);
  qlp_constraint_free(e->constraint);
  delete e;
}

// -------------------------------------------------------------- JSON forms

cJSON* qlp_param_value_json(qlp_param* p) {
  if (p->type == QLP_STRING) return cJSON_CreateString(qlp_param_get_str(p));
  // A string array is a list even with one element, whereas a numeric one becomes a list from two
  // elements up and a plain number below that. Null elements show as "" or 0.
  if (p->type == QLP_STRING_ARRAY) {
    cJSON* list = cJSON_CreateArray();
    for (core_param* c : p->elements) cJSON_AddItemToArray(list, cJSON_CreateString(c ? param_get_str(c) : ""));
    return list;
  }
  const auto number = [](core_param* c) { return cJSON_CreateNumber(c ? c->value : 0); };
  if (p->elements.size() > 1) {
    cJSON* list = cJSON_CreateArray();
    for (core_param* c : p->elements) cJSON_AddItemToArray(list, number(c));
    return list;
  }
  return number(p->elements.empty() ? nullptr : p->elements[0]);
}

cJSON* qlp_param_descriptor_json(qlp_param* p) {
  char oid[16];
  std::snprintf(oid, sizeof oid, "0x%X", p->oid);
  cJSON* d = cJSON_CreateObject();
  cJSON_AddStringToObject(d, "oid", oid);
  cJSON_AddStringToObject(d, "name", p->name.c_str());
  cJSON_AddStringToObject(d, "type", qlp_type_name(p->type));
  cJSON_AddBoolToObject(d, "readonly", p->writable ? 0 : 1);
  // Widget 2 is "hidden" for strings and other types alike, so one number serves both tables.
  cJSON_AddStringToObject(d, "widget", qlp_widget_name(p->type, p->shown ? p->widget : 2));
  cJSON_AddNumberToObject(d, "precision", p->precision);
  // The member is left out when the constraint has no JSON form. An extended constraint is looked
  // up in the parameter's slot first.
  if (cJSON* c = qlp_constraint_json(followExtended(p->constraint, p->slot))) cJSON_AddItemToObject(d, "constraint", c);
  if (qlp_type_is_string(p->type)) {
    cJSON_AddNumberToObject(d, "maxlength", p->size);
    // Room for the whole array: four elements of size 16 give 64.
    cJSON_AddNumberToObject(d, "totallength", static_cast<double>(p->size) * static_cast<double>(p->elements.size()));
  }
  cJSON_AddItemToObject(d, "value", qlp_param_value_json(p));
  return d;
}

cJSON* qlp_slot_params_json(int slot) {
  cJSON* out = cJSON_CreateObject();
  for (qlp_param* p : qlp_slot_params(slot)) {
    char member[16];
    // Members are named after the OID in hex, so 0x12 becomes "_d_0x12". OIDs are unique in a
    // slot, and so are these names.
    std::snprintf(member, sizeof member, "_d_0x%X", p->oid);
    cJSON_AddItemToObject(out, member, qlp_param_descriptor_json(p));
  }
  return out;
}

cJSON* qlp_menu_groups_json(int slot) {
  cJSON* out = cJSON_CreateObject();
  const QlpSlot* s = slotOf(slot);
  if (!s) return out;
  // Covers the groups 0 to 2; menus of higher groups do not appear, and a group without menus is
  // left out.
  for (unsigned group = 0; group <= 2; ++group) {
    if (qlp_menu_count(slot, group) == 0) continue;
    char display[32];
    if (group == 2)
      std::snprintf(display, sizeof display, "Unknown%u", group);
    else
      std::snprintf(display, sizeof display, "%s", group == 0 ? "Status" : "Config");
    cJSON* g = cJSON_CreateObject();
    cJSON_AddStringToObject(g, "name", display);
    cJSON* menus = cJSON_AddObjectToObject(g, "menus");
    for (const auto& [key, m] : s->menus) {
      if (key.first != group) continue;
      cJSON* menu = cJSON_CreateObject();
      cJSON_AddStringToObject(menu, "name", m->name.c_str());
      cJSON_AddNumberToObject(menu, "id", m->id);
      cJSON_AddNumberToObject(menu, "unique", m->unique);
      // State 2 is the one reported as visible; each other state gives hidden = true.
      cJSON_AddBoolToObject(menu, "hidden", m->state == 2 ? 0 : 1);
      cJSON* oids = cJSON_AddArrayToObject(menu, "oids");
      for (uint16_t oid : m->oids) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", oid);
        cJSON_AddItemToArray(oids, cJSON_CreateString(text));
      }
      // The id as text is the key, which is unique because each group has its own object.
      cJSON_AddItemToObject(menus, std::to_string(m->id).c_str(), menu);
    }
    cJSON_AddNumberToObject(g, "menuid", group);
    cJSON_AddItemToObject(out, group == 0 ? "status" : group == 1 ? "config" : "extra", g);
  }
  return out;
}

// Returns the module to its state at start-up, so a card can be defined afresh. Pointers handed
// out before are invalid afterwards, and the hooks and trap senders have to be set again.
void qlp_model_reset() {
  for (int i = 0; i < kQlpSlots; ++i) {
    QlpSlot& s = gQlpSlots[i];
    while (!s.params.empty()) qlp_param_free(s.params.begin()->second);
    for (auto& [key, m] : s.menus) delete m;
    while (!s.exts.empty()) qlp_ext_free(s.exts.begin()->second);
    for (auto& [name, e] : s.entries) {
      // The records of array elements belong to their entries. The data of other entries is a
      // parameter, a record from the slot's list or something the registering code owns, so it is
      // not freed here.
      if (e->handler == arrayElementHandler) delete static_cast<ArrayElementData*>(e->data);
      delete e;
    }
    for (qlp_param_data* d : s.param_data) delete d;
    // A fresh slot also clears the lists and the current menu, which still point to freed objects,
    // and restarts the counters for automatic OIDs.
    s = QlpSlot{};
  }
  gValue = gNotifier = nullptr;
  gArray = nullptr;
  gTraps = qlp_trap_senders{};
}
