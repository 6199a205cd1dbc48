#pragma once
// The card model the card protocol serves: parameters numbered by 16-bit OIDs
// per slot, each with a type, size, access, widget, constraint and name; menus
// grouping OIDs for display; extended OIDs; and slot-control entries tying a
// card parameter to a parameter of the store through "name=value" lines.
//
// The type codes are the card protocol's own (INT16 is 2, STRING 7), not the
// frame's. Definition errors (a duplicate OID, menu, extended OID or entry
// name) end the program: they are faults of the card's model. Single-threaded:
// the event loop's thread only.
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct core_param;
struct line_reader;

constexpr int kQlpSlots = 238;
constexpr unsigned kQlpFirstAutoOid = 0xF000;

enum qlp_type : unsigned char {
  QLP_UNDEFINED0 = 0,
  QLP_INT8U = 1,
  QLP_INT16 = 2,
  QLP_INT16U = 3,
  QLP_INT32 = 4,
  QLP_INT32U = 5,
  QLP_FLOAT32 = 6,
  QLP_STRING = 7,
  QLP_BOOLEAN = 8,
  QLP_COMMAND = 9,
  QLP_ALARM = 10,
  QLP_INT16_ARRAY = 12,
  QLP_INT32_ARRAY = 14,
  QLP_FLOAT32_ARRAY = 16,
  QLP_STRING_ARRAY = 17,
  QLP_BYTE_ARRAY = 18,
};

const char* qlp_type_name(int type);
const char* qlp_widget_name(int type, int widget);
bool qlp_type_is_string(int type);
bool qlp_type_is_array(int type);

// ------------------------------------------------------------ constraints

enum qlp_constraint_kind {
  QLP_CONSTRAINT_NONE = 0,
  QLP_CONSTRAINT_RANGE = 1,
  QLP_CONSTRAINT_INT_CHOICE = 2,
  QLP_CONSTRAINT_INT_CHOICE32 = 3,
  QLP_CONSTRAINT_STRING_CHOICE = 4,
  QLP_CONSTRAINT_STRING_STRING_CHOICE = 6,
  QLP_CONSTRAINT_ALARM_TABLE = 10,
  QLP_CONSTRAINT_EXTENDED = 11,
};

struct qlp_choice {
  long value;
  std::string label;
};

struct qlp_alarm_entry {
  int bit;
  int value;
  std::string label;
};

struct qlp_constraint {
  int kind = QLP_CONSTRAINT_NONE;
  // Range: sub-kinds 0, 2, 4 are 16-bit, 1, 3, 5 32-bit; 2 and 3 have a step,
  // 4 and 5 a display range.
  int sub = 0;
  long min = 0, max = 0, step = 0, display_min = 0, display_max = 0;
  std::vector<qlp_choice> choices;  // INT_CHOICE
  std::vector<std::string> labels;  // STRING_CHOICE
  // STRING_STRING_CHOICE: value is the text the parameter takes, label what
  // is shown.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<qlp_alarm_entry> alarms;
  unsigned ext_oid = 0;  // EXTENDED
};

// One item of an INT_CHOICE list: a label, or the explicit value of the label
// that follows.
struct qlp_choice_item {
  qlp_choice_item(const char* text) : label(text) {}
  qlp_choice_item(long v) : value(v) {}
  qlp_choice_item(int v) : value(v) {}
  qlp_choice_item(unsigned v) : value(v) {}
  const char* label = nullptr;
  long value = 0;
};

qlp_constraint* qlp_constraint_none();
qlp_constraint* qlp_constraint_range(int min, int max);
qlp_constraint* qlp_constraint_range32(long min, long max);
qlp_constraint* qlp_constraint_range_step(int min, int max, int step);
qlp_constraint* qlp_constraint_range32_step(long min, long max, long step);
qlp_constraint* qlp_constraint_range_display(int min, int max, int display_min, int display_max);
qlp_constraint* qlp_constraint_range32_display(long min, long max, long display_min, long display_max);
// Replace the range (and display range); the ratio of the new span to the old.
double qlp_constraint_set_range(qlp_constraint* c, long min, long max);
double qlp_constraint_set_display_range(qlp_constraint* c, long min, long max);
// Each label takes the value given before it (below 0x10000), else the
// previous value + 1, the first 0.
qlp_constraint* qlp_constraint_int_choice(std::initializer_list<qlp_choice_item> items);
qlp_constraint* qlp_constraint_int_choice32(std::initializer_list<qlp_choice_item> items);
qlp_constraint* qlp_constraint_choices_from_tabs(const char* text);
// Tab-separated "value,label" entries.
qlp_constraint* qlp_constraint_choices_from_pairs(const char* text);
qlp_constraint* qlp_constraint_string_choice(std::initializer_list<const char*> labels);
qlp_constraint* qlp_constraint_string_string_choice(int expected);
void qlp_constraint_add_pair(qlp_constraint* c, const char* value, const char* label);
// (value, label) pairs, numbered from bit 0.
qlp_constraint* qlp_constraint_alarm_table(std::initializer_list<std::pair<int, const char*>> entries);
qlp_constraint* qlp_constraint_extended(unsigned ext_oid);
qlp_constraint* qlp_constraint_copy(const qlp_constraint* c);
void qlp_constraint_free(qlp_constraint* c);
// 1 when `value` passes: a 16-bit range reads values above 0x7FFF as negative
// when a bound is negative; a choice list must hold the value; others pass.
int qlp_constraint_check(const qlp_constraint* c, long value);
long qlp_constraint_choice_value(const qlp_constraint* c, const char* label, long fallback);
const char* qlp_constraint_choice_at(const qlp_constraint* c, int index);
const char* qlp_constraint_label_value(const qlp_constraint* c, long value);
// A picture-in-picture source's choices: "0 n"/"Normal", then "<n> s"/name
// per source entry, then "<n> df"/name per destination-follow entry (both
// lists tab-separated "number,name").
qlp_constraint* qlp_build_source_choices(const char* unused, const char* sources, const char* follows);
// The constraint's JSON form, or none for none, alarm tables and extended.
cJSON* qlp_constraint_json(const qlp_constraint* c);

// ---------------------------------------------------- slot-control entries

struct scl_entry;
using scl_handler_fn = void (*)(scl_entry* entry, const char* value);
// Offered a whole line ("name=value\n"); a negative result passes it on.
using scl_line_fn = int (*)(const char* line, size_t length);

struct scl_entry {
  std::string name;
  int slot = 0;
  scl_handler_fn handler = nullptr;
  scl_line_fn notify = nullptr;
  scl_line_fn writer = nullptr;
  void* data = nullptr;
  struct qlp_param* param = nullptr;  // the card parameter a linked entry serves
};

scl_entry* scl_register(int slot, const char* name, scl_handler_fn handler, scl_line_fn notify, void* data);
void scl_set_writer(scl_entry* entry, scl_line_fn writer);
scl_entry* scl_find(const char* name);
scl_entry* scl_find_in(int slot, const char* name);
// Every entry of the slot, in name order.
std::vector<scl_entry*> scl_entries(int slot);
// Offers the line to the notify function, else the writer; 0, or -1 when
// nothing took it.
int scl_notify(scl_entry* entry, const char* line, size_t length);
// The line handler of the card's own hub client.
void scl_dispatch_line(line_reader* reader, char* line, int length);
// The default writer: the line to the process's default hub connection.
int scl_default_writer(const char* line, size_t length);

// -------------------------------------------------------------- parameters

struct qlp_param {
  unsigned char flags = 0;  // bit 0: TCP only
  int slot = 0;
  unsigned oid = 0;
  unsigned char type = 0;
  unsigned char size = 0;
  unsigned char writable = 0;
  unsigned char precision = 0;
  unsigned char widget = 0;
  int shown = 1;
  std::string name;
  qlp_constraint* constraint = nullptr;
  std::vector<core_param*> elements;
  std::vector<bool> element_owned;  // unnamed or unfound: not in the store
  scl_entry* scl = nullptr;
  std::string mib_object, mib_notification, description = "No description available";
  unsigned char extra = 0;
  // The size as the parameter was defined: the byte above cannot hold a
  // string's 4096, and a value is checked against what was meant.
  int defined_size = 0;
};

// Takes ownership of the constraint (none: an empty one). OID 0 takes the
// slot's next automatic OID.
qlp_param* qlp_param_new(int slot, unsigned oid, const char* name, int type, int size, int writable,
                         int precision, int widget, int count, qlp_constraint* constraint);
qlp_param* qlp_param_find(int slot, unsigned oid);
void qlp_param_free(qlp_param* p);
void qlp_slot_publish(int slot);
bool qlp_slot_active(int slot);
// Every parameter of the slot, in OID order / in listing order (rank highest
// first, then name, then OID).
std::vector<qlp_param*> qlp_slot_params(int slot);
std::vector<qlp_param*> qlp_slot_listing(int slot);

void qlp_param_set_enabled(int slot, unsigned oid, int enabled);
void qlp_oid_set_access(int slot, unsigned oid, int enabled);
void qlp_param_set_widget(int slot, unsigned oid, int widget);
void qlp_param_set_shown(qlp_param* p, int shown);
void qlp_param_set_name(qlp_param* p, const char* name);
void qlp_param_set_constraint(qlp_param* p, qlp_constraint* c);
void qlp_param_set_tcp_only(qlp_param* p, int on);
int qlp_param_is_tcp_only(const qlp_param* p);
void qlp_param_set_mib_object(qlp_param* p, const char* text);
void qlp_param_set_mib_notification(qlp_param* p, const char* text);
void qlp_param_set_description(qlp_param* p, const char* text);
void qlp_param_set_extra(qlp_param* p, int extra);
const char* qlp_param_get_str(qlp_param* p);
void qlp_param_scale(qlp_param* p, double factor);
qlp_param* qlp_text_param_new(int slot, const char* text, const char* name, int widget);
qlp_param* qlp_header_new(int slot, const char* text);
qlp_param* qlp_tab_new(int slot, const char* text);
qlp_param* qlp_html_new(int slot, const char* text);
qlp_param* qlp_line_new(int slot);
qlp_param* qlp_title_line_new(int slot);

// Linking to the store.
void qlp_link_param(const char* name, qlp_param* p);
void qlp_link_param_cb(const char* name, scl_handler_fn handler, scl_line_fn writer, qlp_param* p);
void qlp_link_array_param(const char* pattern, qlp_param* p);
void qlp_link_array_indexed(const char* pattern, qlp_param* p, const char* fallback, size_t first);
struct qlp_param_data {
  unsigned marker;
  qlp_param* param;
  int value;
};
constexpr unsigned kQlpParamDataMarker = 0x51504454;
void qlp_link_param_data(const char* name, scl_handler_fn handler, scl_line_fn writer, qlp_param* p, int value);
void qlp_param_set_fixed(qlp_param* p, const char* fallback);
core_param* qlp_element_new_int(int slot, bool is_unsigned);
core_param* qlp_element_new_str(int slot);
void qlp_param_query(qlp_param* p);

// Sets element `index` from a text: the line "name=text\n" of its linked
// store parameter goes out through the parameter's entry. A text holding CR,
// LF or NUL, or too long for the parameter (strings: the defined size - 1
// characters, or one of the values of a string-string choice; numbers: 63)
// is refused with a log line. 0, or -1 when nothing went out.
int qlp_param_set_text(qlp_param* p, size_t index, const char* text, size_t length);
int qlp_param_set_int(qlp_param* p, size_t index, long value);

// The handlers that linked entries call: the value handler with the
// parameter, the array element handler with the element's entry.
using qlp_value_fn = void (*)(qlp_param* p);
using qlp_array_fn = void (*)(scl_entry* entry);
// The protocol's mode installs them (QlpServer.h: qlp_set_value_handlers).
void qlp_model_set_handlers(qlp_value_fn value, qlp_value_fn notifier, qlp_array_fn array);
qlp_value_fn qlp_value_handler();
qlp_value_fn qlp_notifier();

// Where descriptor, constraint, menu-state and extended-OID changes are
// announced; the protocol's mode installs them (none: nothing is sent).
// A descriptor change carries the new access (0 or 1) when the access changed,
// 2 when the widget, name or shown state did.
struct qlp_trap_senders {
  void (*descriptor)(int slot, unsigned oid, int change) = nullptr;
  void (*constraint)(int slot, unsigned oid, int both_choices) = nullptr;
  void (*menu_state)(int slot, unsigned menu, int state) = nullptr;
  void (*ext)(int slot, unsigned ext_oid) = nullptr;
};
void qlp_set_trap_senders(const qlp_trap_senders& senders);

// -------------------------------------------------------------------- menus

struct qlp_menu {
  int slot = 0;
  unsigned group = 0;  // 0 status, 1 config, 2 extra
  unsigned id = 0;
  unsigned unique = 0;
  std::string name;
  int state = 2;  // 2: shown
  std::vector<uint16_t> oids;
  std::string extra;
};

qlp_menu* qlp_menu_new(int slot, unsigned group, unsigned id, long unique, const char* name);
qlp_menu* qlp_menu_new_ext(int slot, unsigned group, unsigned id, long unique, const char* name, const char* extra);
qlp_menu* qlp_menu_add(int slot, long unique, const char* name);
qlp_menu* qlp_menu_add_ext(int slot, long unique, const char* name, const char* extra);
qlp_menu* qlp_menu_group_add(int slot, const char* name);
qlp_menu* qlp_menu_find(int slot, unsigned group, unsigned id);
qlp_menu* qlp_menu_current(int slot);
// A menu of none means the current one.
void qlp_menu_add_oid(qlp_menu* m, unsigned oid);
void qlp_menu_add_oids(qlp_menu* m, std::initializer_list<unsigned> oids);
void qlp_menu_add_oid_once(qlp_menu* m, unsigned oid);
void qlp_menu_remove_oid(qlp_menu* m, unsigned oid);
unsigned qlp_menu_pop_oid(qlp_menu* m);
int qlp_menu_oid_index(qlp_menu* m, unsigned oid);
const std::vector<uint16_t>& qlp_menu_get_oids(qlp_menu* m);
void qlp_menu_set_state(qlp_menu* m, int state);
int qlp_menu_get_state(qlp_menu* m);
size_t qlp_menu_count(int slot, unsigned group);

// ----------------------------------------------------------- access groups

struct qlp_access_group;
qlp_access_group* qlp_access_group_new();
void qlp_access_group_free(qlp_access_group* g);
void qlp_access_group_add(qlp_access_group* g, qlp_param* p, qlp_constraint* readonly, qlp_constraint* writable);
void qlp_access_group_add_param(qlp_access_group* g, qlp_param* p);
void qlp_access_group_apply(qlp_access_group* g, int writable);

// ----------------------------------------------------------- extended OIDs

struct qlp_ext {
  unsigned oid = 0;
  int slot = 0;
  unsigned char kind = 0;
  qlp_constraint* constraint = nullptr;
  std::vector<unsigned char> data;  // two bytes of kind, big-endian, then the payload
};

qlp_ext* qlp_ext_new(int slot, unsigned oid, int kind, const std::vector<unsigned char>& payload);
qlp_ext* qlp_ext_new_value(int slot, unsigned oid, int sub_kind, int flag, const unsigned char* bytes, size_t length);
qlp_ext* qlp_ext_new_string(int slot, unsigned oid, const char* text);
qlp_ext* qlp_ext_new_constraint(int slot, unsigned oid, qlp_constraint* c);
void qlp_ext_set_constraint(qlp_ext* e, qlp_constraint* c);
qlp_ext* qlp_ext_find(int slot, unsigned oid);
// Every extended OID of the slot, in OID order.
std::vector<qlp_ext*> qlp_slot_exts(int slot);
void qlp_ext_free(qlp_ext* e);

// -------------------------------------------------------------- JSON forms

// The value of a parameter as the "value" message carries it.
cJSON* qlp_param_value_json(qlp_param* p);
cJSON* qlp_param_descriptor_json(qlp_param* p);
// One "_d_0x%X" member per parameter, in OID order.
cJSON* qlp_slot_params_json(int slot);
cJSON* qlp_menu_groups_json(int slot);

// Frees every parameter, menu, extended OID and entry, and the handlers, for
// tests.
void qlp_model_reset();
