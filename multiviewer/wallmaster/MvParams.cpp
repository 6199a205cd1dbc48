#include "multiviewer/wallmaster/MvParams.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EthIdentity.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/cardlib/QlpModel.h"

namespace {

constexpr char kSource[] = "MvParams.cpp";
constexpr char kDefaultLayout[] = "default.lay";
constexpr char kNoSource[] = "0 n";

mv_state* gMv = nullptr;

// Numbers from outside: strtol with base 0, so what does not parse is 0.
int parsedInt(const char* text) {
  const long v = std::strtol(text, nullptr, 0);
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

mv_head* headOf(const core_param* p) { return static_cast<mv_head*>(p->handler_data); }

bool textDiffers(core_param* p) {
  return std::strcmp(param_get_str(p), p->default_text ? p->default_text : "") != 0;
}

// A bare name asks for the value: answered with the current one. True
// when `text` was such a query.
bool answeredQuery(core_param* p, const char* text) {
  if (text) return false;
  param_notify(p);
  return true;
}

void setEnabled(unsigned oid, bool enabled) {
  // Before the card's descriptor exists there is no button to switch.
  if (qlp_param_find(kMvSlot, oid)) qlp_param_set_enabled(kMvSlot, oid, enabled ? 1 : 0);
}

// ------------------------------------------------------------ registration

core_param* registerInt(const std::string& name, int level, int initial, param_set_fn handler = nullptr,
                        void* data = nullptr) {
  core_param* p = param_register(kMvSlot, "%s", name.c_str());
  param_set_level(p, level);
  if (initial != 0) param_set_default_int(p, initial);
  if (handler) param_set_handler(p, handler, data);
  return p;
}

core_param* registerStr(const std::string& name, int level, const char* initial, param_set_fn handler = nullptr,
                        void* data = nullptr) {
  core_param* p = param_register_str(kMvSlot, "%s", name.c_str());
  param_set_level(p, level);
  if (initial && *initial) param_set_default_str(p, "%s", initial);
  if (handler) param_set_handler(p, handler, data);
  return p;
}

// ----------------------------------------------------- global layout defaults

// Visits the global defaults an apply commits and a cancel reverts, in that
// order, where value and default differ.
template <typename Visit>
void eachPendingGlobal(Visit visit) {
  for (core_param* e : {gMv->layout_a_pip, gMv->layout_b_pip, gMv->border_overlap, gMv->border_width,
                        gMv->sd_aspect, gMv->aud_meter_std})
    if (e->value != e->default_value) visit(e);
}

void logValues(const char* key, const core_param* p, int next) {
  log_msg(6, "%s: line %d - mv.%s: %i\n", kSource, __LINE__, key, p->default_value);
  log_msg(6, "%s: line %d - mv.%s: %i\n", kSource, __LINE__, key, p->value);
  log_msg(6, "%s: line %d - mv.%s: %i\n", kSource, __LINE__, key, next);
}

// A value of -1 marks a setting that has never been given one: the first
// value becomes the applied setting as well.
void setEdited(core_param* p, int value) {
  if (p->value == -1)
    param_set_default_int(p, value);
  else
    param_set_int(p, value);
}

void editHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  const int value = parsedInt(text);
  if (p == gMv->sd_aspect) logValues("cfg.def_glob_sd_aspect", p, value);
  if (p == gMv->tally_both_mode) logValues("cfg.def_glob_tally_both_mode", p, value);
  setEdited(p, value);
  if (p == gMv->border_width) setEdited(gMv->tally_border_width, value);
  if (p != gMv->tally_both_mode) globals_refresh_apply_state();
}

void audMeterStdHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  const int value = parsedInt(text);
  logValues("cfg.def_glob_aud_meter_std", p, value);
  if (!p->first_set) {
    log_msg(6, "%s: line %d - SETTING DEFAULT: mv.cfg.def_glob_aud_meter_std: %i\n", kSource, __LINE__, value);
    param_set_default_int(p, value);
    p->first_set = 1;
  } else {
    param_set_int(p, value);
  }
  globals_refresh_apply_state();
}

// Only the border width sets the tally border width.
void followerHandler(core_param* p, const char* text) { answeredQuery(p, text); }

void tallyHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  const int value = parsedInt(text);
  param_set_int(gMv->tally_state[0], value);
  param_set_int(gMv->tally_state[1], value);
}

void takeButton(core_param* p, const char* text) {
  param_set_int_quiet(p, parsedInt(text));
  param_notify(p);
}

void globalApplyHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  eachPendingGlobal([](core_param* e) {
    param_set_default_only(e, e->value);
    if (e == gMv->border_width) param_set_default_int(gMv->tally_border_width, e->value);
  });
  globals_refresh_apply_state();
  takeButton(p, text);
  // The set flag is the card's "notify_1": its toggle tells the card
  // software that new defaults are in force.
  param_set_int(gMv->glob_set, gMv->glob_set->value == 0 ? 1 : 0);
  param_notify(gMv->glob_set);
}

void globalCancelHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  eachPendingGlobal([](core_param* e) {
    param_set_int(e, e->default_value);
    if (e == gMv->border_width) param_set_int(gMv->tally_border_width, e->default_value);
  });
  globals_refresh_apply_state();
  takeButton(p, text);
}

// Stored quietly and passed on to the hub clients, without listeners.
void relayHandler(core_param* p, const char* text) {
  if (!answeredQuery(p, text)) param_set_str_broadcast(p, text);
}

// ------------------------------------------------------------------- heads

void headLayoutHandler(core_param* p, const char* text) {
  mv_head* head = headOf(p);
  if (answeredQuery(p, text)) return;
  if (head->wip->value != 0) {
    // A layout is being worked on: the sender gets the current one back.
    param_notify(p);
    return;
  }
  if (!p->first_set) {
    // After a start the layout shown is the one last applied, whatever the
    // pending one was.
    p->first_set = 1;
    param_set_default_str(p, "%s", "");
    const std::string activated = param_get_str(head->activated_layout);
    if (param_set_str_quiet(p, activated.c_str()) == 0) param_notify(p);
  } else if (param_set_str_quiet(p, text) == 0) {
    param_notify(p);
  }
  head_refresh_apply_state(head);
}

void activatedLayoutHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  if (param_set_str_quiet(p, *text ? text : kDefaultLayout) == 0) param_notify(p);
  head_refresh_apply_state(headOf(p));
}

// The first text after a start is the applied source; later ones are edits.
void takeSourceText(core_param* p, const char* text) {
  if (!p->first_set) {
    const std::string applied = text;  // may be the parameter's own text
    param_set_default_str(p, "%s", applied.c_str());
    p->first_set = 1;
  } else if (param_set_str_quiet(p, text) == 0) {
    param_notify(p);
  }
}

void headSourceHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  takeSourceText(p, text);
  head_refresh_apply_state(headOf(p));
}

void audioMonitorHandler(core_param* p, const char* text) {
  mv_head* head = headOf(p);
  if (answeredQuery(p, text)) return;
  int value = parsedInt(text);
  if (value < 0) value = 0;
  if (!p->first_set) {
    param_set_default_int(p, value);
    p->first_set = 1;
  } else {
    if (value != p->default_value)
      log_msg(6, "*DEBUG* MENU NEW AM | head[%d] value[%d] | name = %s\n", head->number, value, p->name);
    param_set_int(p, value);
  }
  head_refresh_apply_state(head);
}

void headApplyHandler(core_param* p, const char* text) {
  mv_head* head = headOf(p);
  if (answeredQuery(p, text)) return;
  const std::string layout = param_get_str(head->layout);
  log_msg(6, "%s - line %d: %s -  default[%s] current[%s]\n", kSource, __LINE__, "handle_apply_param",
          param_get_str(head->activated_layout), layout.c_str());
  // The activated layout is what the head shows, and only the head
  // controller knows that: it reports the layout once it is on the head
  // ("head%d.activated_layout=..."), or which one the head keeps when the
  // requested one does not exist or cannot be shown. Taking the pending name
  // here would announce a layout no head shows.
  for (core_param* s : head->sources) {
    if (!textDiffers(s)) continue;
    const std::string value = param_get_str(s);
    param_set_default_str(s, "%s", value.c_str());
  }
  if (head->am_set->value != head->am_set->default_value) param_set_default_only(head->am_set, head->am_set->value);
  takeButton(p, text);
}

void headCancelHandler(core_param* p, const char* text) {
  mv_head* head = headOf(p);
  if (answeredQuery(p, text)) return;
  const std::string activated = param_get_str(head->activated_layout);
  if (param_set_str_quiet(head->layout, activated.c_str()) == 0) param_notify(head->layout);
  for (core_param* s : head->sources) {
    if (!textDiffers(s)) continue;
    param_set_str_quiet(s, s->default_text ? s->default_text : "");
    param_notify(s);
  }
  param_set_int(head->am_set, head->am_set->default_value);
  takeButton(p, text);
}

// Tab-separated selectors, kept in pairs; an empty field is 0.
void meterListHandler(core_param* p, const char* text) {
  if (!text) return;
  mv_head* head = headOf(p);
  size_t fields = 1;
  for (const char* c = text; *c && fields <= static_cast<size_t>(kMvMeterMax); ++c)
    if (*c == '\t') ++fields;
  fields &= ~static_cast<size_t>(1);
  if (fields > static_cast<size_t>(kMvMeterMax)) fields = kMvMeterMax;
  head->meters.assign(fields, 0);
  const char* at = text;
  for (size_t i = 0; i < fields; ++i) {
    const char* end = std::strchr(at, '\t');
    // Parsed on its own: strtoul would skip an empty field's tab into the
    // next one.
    const std::string field = end ? std::string(at, end) : std::string(at);
    head->meters[i] = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 0));
    if (!end) break;
    at = end + 1;
  }
}

// The PiP sources the card software offers: "0 n" (none), then each source,
// then each destination follow.
void sourceListHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  if (param_set_str_quiet(p, text) == 0) param_notify(p);
  qlp_constraint* choices =
      qlp_build_source_choices("0,Normal", param_get_str(gMv->pip_src_list), param_get_str(gMv->pip_dest_follow_list));
  // The card model owns one constraint per parameter: every head gets its
  // copy of the one list.
  for (int h = 0; h < kMvHeads; ++h)
    if (qlp_param* q = qlp_param_find(kMvSlot, kOidHeadPipSources + h))
      qlp_param_set_constraint(q, qlp_constraint_copy(choices));
  qlp_constraint_free(choices);
  // Every source taken again with its own text: one never set since the
  // start becomes applied as it stands. Each head's state once, after its
  // hundred sources.
  for (mv_head& head : gMv->heads) {
    for (core_param* s : head.sources)
      if (!s->first_set) takeSourceText(s, param_get_str(s));
    head_refresh_apply_state(&head);
  }
}

void nameHandler(core_param* p, const char* text) {
  if (answeredQuery(p, text)) return;
  if (param_set_str_quiet(p, text) != 0) return;
  param_notify(p);
  if (!gMv->slp_announce) return;
  const std::string address = eth_ipv4_address(0);
  const std::string mac = eth_mac_address();
  gMv->slp_announce(address.c_str(), kMvSlpPort, mac.c_str(), param_get_str(p));
}

void checkProduct() {
  const char* product = std::getenv("PRODUCT");
  if (product && std::strcmp(product, "DO1") != 0) {
    log_msg(3, "Unsupported PRODUCT <%s>\n", product);
    std::abort();
  }
}

void registerHead(mv_head& head, int h) {
  head.number = h;
  const std::string prefix = "head" + std::to_string(h);
  head.layout = registerStr(prefix + ".layout", 2, kDefaultLayout, headLayoutHandler, &head);
  head.activated_layout = registerStr(prefix + ".activated_layout", 2, kDefaultLayout, activatedLayoutHandler, &head);
  for (int i = 0; i < kMvPips; ++i)
    head.sources[i] = registerStr(prefix + "pip" + std::to_string(i) + ".source", 2, kNoSource, headSourceHandler, &head);
  head.audio_level_xpt = registerStr(prefix + ".audio_level_xpt", 0, "", meterListHandler, &head);
  head.apply = registerInt(prefix + ".apply", 0, 0, headApplyHandler, &head);
  head.cancel = registerInt(prefix + ".cancel", 0, 0, headCancelHandler, &head);
  head.wip = registerInt(prefix + ".wip", 0, 0);
  head.am_set = registerInt(prefix + ".am_set", 2, 0, audioMonitorHandler, &head);
}

}  // namespace

mv_state* mv_current() { return gMv; }

void register_card_params(mv_state* s) {
  gMv = s;
  s->product = registerInt("id.product", 0, 0);
  param_set_int_quiet(s->product, 1);
  checkProduct();
  const std::string mac = eth_mac_address();
  s->do1_name = registerStr("id.do1_name", 2, ("DO1 " + (mac.empty() ? std::string("00:00:00:00:00:00") : mac)).c_str(),
                            nameHandler);
  s->prod_name = registerStr("id.prod_name", 0, "Vivuvoduzi");
  s->conf_version = registerInt("mv_conf_version", 4, 1);
  s->tally_state[0] = registerInt("cfg.tally0_state", 3, 0, tallyHandler);
  s->tally_state[1] = registerInt("cfg.tally1_state", 3, 0, tallyHandler);
  s->mv_glob_apply = registerInt("cfg.mv_glob_apply", 0, 0, param_int_notify_handler);
  s->mv_glob_cancel = registerInt("cfg.mv_glob_cancel", 0, 0, param_int_notify_handler);
  s->glob_cfg_apply = registerInt("cfg.def_glob_cfg_apply", 0, 0, globalApplyHandler);
  s->glob_cfg_cancel = registerInt("cfg.def_glob_cfg_cancel", 0, 0, globalCancelHandler);
  s->layout_a_pip = registerInt("cfg.def_layout_a_pip", 2, 8, editHandler);
  s->layout_b_pip = registerInt("cfg.def_layout_b_pip", 2, 4, editHandler);
  s->border_overlap = registerInt("cfg.def_glob_border_overlap", 2, 0, editHandler);
  s->border_width = registerInt("cfg.def_glob_border_width", 2, 8, editHandler);
  s->tally_border_width = registerInt("cfg.def_glob_tally_border_width", 2, 8, followerHandler);
  s->sd_aspect = registerInt("cfg.def_glob_sd_aspect", 2, 0, editHandler);
  s->tally_both_mode = registerInt("cfg.def_glob_tally_both_mode", 2, 0, editHandler);
  s->aud_meter_std = registerInt("cfg.def_glob_aud_meter_std", 2, 0, audMeterStdHandler);
  s->glob_set = registerInt("cfg.def_glob_set", 2, 0);
  for (const char* name : {"cfg.def_lamp", "cfg.def_umd", "cfg.def_tally_src_txt", "cfg.def_tally_dest_txt",
                           "cfg.def_tally_static_txt", "cfg.def_cc_logging_mode",
                           "cfg.def_cc_cea608_extended_backspace"})
    registerInt(name, 2, 0);
  registerInt("cfg.def_label_bkgd_val", 2, 50);
  s->clock_ctrl_query = registerInt("cfg.def_clock_ctrl_query", 0, 0, param_int_notify_handler);
  registerStr("cfg.def_clock_not_time", 0, "0-00:00:00", relayHandler);
  registerStr("cfg.def_clock_not_state", 0, "0-0", relayHandler);
  registerStr("cfg.def_clock_execute", 0, "unknown", relayHandler);
  for (int h = 0; h < kMvHeads; ++h) registerHead(s->heads[h], h);
  s->pip_src_list = registerStr("pip-src-list", 2, "", sourceListHandler);
  s->pip_dest_follow_list = registerStr("pip-dest-follow-list", 2, "", sourceListHandler);
  s->config_default = registerInt("config.default", 0, 0);
  s->core_config_save = registerInt("core_config_save", 0, 0);
  s->delay_line = registerInt("+", 0, 0);
  s->mdelay = registerInt("mdelay", 0, 0);
  s->comment_slashes = registerInt("//", 0, 0);
  s->comment_hash = registerInt("#", 0, 0);
  s->quit = registerInt("quit", 0, 0);
  s->default_cmd = registerInt("default", 0, 0);
  s->reboot = registerStr("reboot", 0, "");
  s->upgrade = registerStr("upgrade", 0, "");
  s->qlconnect = registerStr("qlconnect", 0, "");
  s->smpte_status = registerInt("smpte.status", 0, 0);
  param_save_cancel();
}

bool globals_pending() {
  for (const core_param* p : {gMv->layout_a_pip, gMv->layout_b_pip, gMv->border_overlap, gMv->border_width,
                              gMv->tally_border_width, gMv->sd_aspect, gMv->aud_meter_std})
    if (p->value != p->default_value) return true;
  return false;
}

void globals_refresh_apply_state() {
  const bool pending = globals_pending();
  setEnabled(kOidGlobalApply, pending);
  setEnabled(kOidGlobalCancel, pending);
}

bool head_pending(const mv_head* head) {
  if (std::strcmp(param_get_str(head->layout), param_get_str(head->activated_layout)) != 0) return true;
  for (core_param* s : head->sources)
    if (textDiffers(s)) return true;
  return head->am_set->value != head->am_set->default_value;
}

void head_refresh_apply_state(mv_head* head) {
  const bool pending = head_pending(head);
  setEnabled(kOidHeadApply + head->number, pending);
  setEnabled(kOidHeadCancel + head->number, pending);
}
