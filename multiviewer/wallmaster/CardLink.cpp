/*
 * Builds the card's menus and parameters, ties them to core parameters by name or gives them fixed
 * texts, and runs the card server with its keepalive. build_card_descriptor creates the menus one
 * after another and publishes the slot last; a new parameter goes on the menu that is current at
 * that moment, so the order of the calls is part of the layout. A set from the card software
 * leaves through a forwarder as a hub line, and the button forwarders change the card model before
 * they write it.
 */
#include "multiviewer/wallmaster/CardLink.h"

#include <cJSON.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EthIdentity.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpModel.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/wallmaster/MvParams.h"

#ifndef WALLMASTER_SUPPLIER
#define WALLMASTER_SUPPLIER "Multiviewer systems"
#endif

namespace {

constexpr int S = kMvSlot;

int gKeepaliveCount = 0;
// Set before the server listens, so a failed listen counts as started too and a retry needs
// card_link_reset.
bool gStarted = false;

// The parameter owns the constraint it is given, so one that serves several parameters has to be
// copied for each.
qlp_param* add(unsigned oid, const char* name, int type, int size, int writable, int widget, int count,
               qlp_constraint* constraint = nullptr) {
  return qlp_param_new(S, oid, name, type, size, writable, 0, widget, count, constraint);
}

// Most parameters are reached by OID only, not through a menu.
void offMenu() { qlp_menu_pop_oid(qlp_menu_current(S)); }

qlp_menu* menuState(qlp_menu* menu, int state) {
  qlp_menu_set_state(menu, state);
  return menu;
}

// A fixed value is a printf format to the card model; a '%' of an outside
// text (the serial number comes from the environment) must stay a '%'.
void setFixedText(qlp_param* p, const std::string& text) {
  std::string format;
  for (char c : text) {
    format += c;
    // "50%" is stored as "50%%", which the format prints as "50%" again.
    if (c == '%') format += '%';
  }
  qlp_param_set_fixed(p, format.c_str());
}

// The pop in offMenu names no OID, so it has to follow its own add directly; another add in
// between would lose the wrong parameter from the menu.
void linked(unsigned oid, const char* name, int type, int size, int writable, int widget, const char* core,
            qlp_constraint* constraint = nullptr) {
  qlp_link_param(core, add(oid, name, type, size, writable, widget, 1, constraint));
  offMenu();
}

// The position in this list is the stored value: counted from 0, the defaults 8 and 4 of
// cfg.def_layout_a_pip and cfg.def_layout_b_pip are 1/2 and 1/4. Adding or moving an entry changes
// what saved settings mean. Each call makes a new constraint, since two parameters cannot share
// one.
qlp_constraint* scalerSizes() {
  return qlp_constraint_int_choice({"1/10 (192x108)", "1/8  (240x135)", "1/6  (320x180)", "1/5  (384x216)",
                                    "1/4  (480x270)", "1/3  (640x360)", "3/8  (720x405)", "2/5  (768x432)",
                                    "1/2  (960x540)"});
}

void buildProduct() {
  menuState(qlp_menu_new(S, 0, 1, -1, "Product"), 0);
  qlp_link_param("id.do1_name", add(0x0110, "DO1 Name", QLP_STRING, 32, 1, 3, 1));
  qlp_link_param("id.prod_name", add(0x0105, "Product", QLP_STRING, 32, 0, 1, 1));
  setFixedText(add(0x0102, "Supplier", QLP_STRING, 32, 0, 1, 1), WALLMASTER_SUPPLIER);
  const char* serial = std::getenv("SERIAL");
  setFixedText(add(0x0106, "Serial Number", QLP_STRING, 32, 0, 1, 1), serial ? serial : "N/A");
  // Bit 0 of id.product is set by register_card_params; without that earlier call the lookup finds
  // nothing and the revision reads "Unknown".
  const core_param* product = param_find("id.product");
  setFixedText(add(0x010B, "Software Rev", QLP_STRING, 32, 0, 1, 1),
               product && (product->value & 1) ? kMvVersion : "Unknown");
}

void buildConfig() {
  qlp_menu_group_add(S, "Config");
  qlp_menu_add(S, -1, "Config");
  menuState(qlp_menu_add(S, -1, "Product"), 2);
  // The two tallies list their colours in opposite order on purpose of the shared value:
  // tallyHandler stores one number in both, so 0 shows Tally0 as Red and Tally1 as Green.
  linked(0x6000, "Tally0 ", QLP_INT16, 2, 1, 7, "cfg.tally0_state", qlp_constraint_int_choice({"Red", "Green"}));
  linked(0x6001, "Tally1 ", QLP_INT16, 2, 1, 7, "cfg.tally1_state", qlp_constraint_int_choice({"Green", "Red"}));
  qlp_link_param_cb("cfg.mv_glob_apply", nullptr, forward_global_buttons,
                    add(0xA000, "", QLP_INT16_ARRAY, 2, 0, 12, 1, qlp_constraint_int_choice({"Apply"})));
  offMenu();
  qlp_link_param_cb("cfg.mv_glob_cancel", nullptr, forward_global_buttons,
                    add(0xB000, "", QLP_INT16_ARRAY, 2, 0, 12, 1, qlp_constraint_int_choice({"Cancel"})));
  offMenu();
  linked(0x6008, "notify_1 ", QLP_INT16, 2, 1, 2, "cfg.def_glob_set", qlp_constraint_int_choice({"C", "B"}));
  linked(0x6002, "", QLP_INT16, 2, 1, 9, "cfg.def_glob_border_overlap",
         qlp_constraint_int_choice({"Overlap", "Frame"}));
  linked(0x6003, "", QLP_INT16_ARRAY, 2, 1, 5, "cfg.def_glob_border_width", qlp_constraint_range_step(0, 50, 2));
  // Follows 0x6003: editHandler copies the border width here, while followerHandler leaves the
  // width unchanged when a value is set on this parameter itself.
  linked(0x6004, "", QLP_INT16_ARRAY, 2, 1, 5, "cfg.def_glob_tally_border_width",
         qlp_constraint_range_step(0, 50, 2));
  linked(0x6005, "", QLP_INT16, 2, 1, 9, "cfg.def_glob_sd_aspect", qlp_constraint_int_choice({"4:3", "16:9"}));
  linked(0x6007, "", QLP_INT16, 2, 1, 9, "cfg.def_glob_aud_meter_std",
         qlp_constraint_int_choice({"-20dBFS", "-18dBFS"}));
  linked(0x6006, "", QLP_INT16, 2, 1, 9, "cfg.def_glob_tally_both_mode",
         qlp_constraint_int_choice({"Red tally only", "Both tallies lit"}));
  linked(0x600A, "Lamp Set", QLP_INT16, 2, 1, 9, "cfg.def_lamp", qlp_constraint_int_choice({"Bottom", "Top"}));
  linked(0x6014, "UMD Set", QLP_INT16, 2, 1, 9, "cfg.def_umd", qlp_constraint_int_choice({"Bottom", "Top"}));
  linked(0x6030, "Tally Source Mode:", QLP_INT16, 2, 1, 9, "cfg.def_tally_src_txt",
         qlp_constraint_int_choice({"overwrite", "append"}));
  linked(0x6040, "Tally Dest Follow:", QLP_INT16, 2, 1, 9, "cfg.def_tally_dest_txt",
         qlp_constraint_int_choice({"overwrite", "append"}));
  linked(0xD000, "Transparency (%)", QLP_INT32, 2, 1, 3, "cfg.def_label_bkgd_val", qlp_constraint_range(0, 100));
  linked(0xD001, "Logging Mode:", QLP_INT16, 2, 1, 7, "cfg.def_cc_logging_mode",
         qlp_constraint_int_choice({"Errors Only", "All"}));
  linked(0xD003, "Extended character automatic backspace0:", QLP_INT16, 2, 1, 8,
         "cfg.def_cc_cea608_extended_backspace", qlp_constraint_int_choice({"Off", "On"}));
  // globalApplyHandler and globalCancelHandler stand behind these two settings and do the commit
  // and the revert of the global defaults. As plain links they do not pass through
  // forward_global_buttons.
  linked(0xA010, "", QLP_INT16_ARRAY, 2, 0, 12, "cfg.def_glob_cfg_apply", qlp_constraint_int_choice({"Apply"}));
  linked(0xA020, "", QLP_INT16_ARRAY, 2, 0, 12, "cfg.def_glob_cfg_cancel", qlp_constraint_int_choice({"Cancel"}));
  linked(0x6073, "", QLP_INT16_ARRAY, 2, 1, 5, "cfg.def_clock_ctrl_query", qlp_constraint_range_step(0, 256, 1));
  linked(0x6074, "", QLP_STRING, 4096, 1, 1, "cfg.def_clock_not_time");
  linked(0x6075, "", QLP_STRING, 4096, 1, 1, "cfg.def_clock_not_state");
  linked(0x6070, "", QLP_STRING, 4096, 1, 1, "cfg.def_clock_execute");
  linked(0x6060, "PiP A Scaler", QLP_INT32, 2, 1, 7, "cfg.def_layout_a_pip", scalerSizes());
  linked(0x6061, "PiP B Scaler", QLP_INT32, 2, 1, 7, "cfg.def_layout_b_pip", scalerSizes());
}

// The head number is added to each base OID, so head 3 has its layout at 0x5003. The caller keeps
// ownership of sources.
void buildHead(int h, const qlp_constraint* sources) {
  const std::string prefix = "head" + std::to_string(h);
  qlp_link_param_cb((prefix + ".layout").c_str(), nullptr, forward_plain,
                    add(0x5000 + h, "Layout", QLP_STRING, 64, 1, 3, 1));
  offMenu();
  // One card array stands for kMvPips core parameters; %zu takes the PiP index, giving
  // "head3pip0.source" and so on, which must match the names made in registerHead.
  qlp_link_array_param((prefix + "pip%zu.source").c_str(),
                       add(kOidHeadPipSources + h, "PiP Sources", QLP_STRING_ARRAY, 2, 1, 11, kMvPips,
                           qlp_constraint_copy(sources)));
  offMenu();
  qlp_link_param_cb((prefix + ".apply").c_str(), nullptr, forward_head_buttons,
                    add(kOidHeadApply + h, "", QLP_INT16_ARRAY, 2, 0, 12, 1, qlp_constraint_int_choice({"Apply"})));
  offMenu();
  qlp_link_param_cb((prefix + ".cancel").c_str(), nullptr, forward_head_buttons,
                    add(kOidHeadCancel + h, "", QLP_INT16_ARRAY, 2, 0, 12, 1, qlp_constraint_int_choice({"Cancel"})));
  offMenu();
  qlp_link_param_cb((prefix + ".am_set").c_str(), nullptr, forward_plain,
                    add(0xC000 + h, "AM Setting", QLP_INT16_ARRAY, 2, 1, 9, 1,
                        qlp_constraint_int_choice({"Physical", "Logical"})));
  offMenu();
}

void buildHeads() {
  qlp_menu_group_add(S, "Head");
  qlp_menu_add(S, -1, "Head");
  // A starting list: sourceListHandler replaces it on each head once the source lists arrive. The
  // heads hold copies, so this one is freed after the loop.
  qlp_constraint* sources = qlp_constraint_string_string_choice(1);
  for (int h = 0; h < kMvHeads; ++h) buildHead(h, sources);
  qlp_constraint_free(sources);
  const std::string mac = eth_mac_address();
  setFixedText(add(0, "MAC Address", QLP_STRING, 32, 0, 13, 1), mac.empty() ? "N/A" : mac);
  // Set directly and not through setFixedText, which would double the '%' and turn the conversion
  // into plain text.
  qlp_param_set_fixed(add(0xFF0B, "", QLP_INT16_ARRAY, 2, 0, 1, 2), "%d");
  offMenu();
  menuState(qlp_menu_add(S, -1, "Panel Control"), 0);
  linked(0xFF0D, "", QLP_STRING, 250, 0, 2, "qlconnect");
}

int writeLine(const char* line, size_t length) { return scl_default_writer(line, length); }

void keepalive() {
  // Built at the first keepalive and reused for the life of the process, so the broadcast must
  // leave it intact.
  static cJSON* const message = [] {
    cJSON* m = cJSON_CreateObject();
    cJSON_AddNumberToObject(m, "slot", kMvSlot);
    cJSON_AddStringToObject(m, "type", "keepalive");
    return m;
  }();
  qlp_json_broadcast(message);
}

// JSON mode is chosen by having a handler; the card has nothing more to
// say on the messages the protocol does not handle itself.
void ignoreJson(cJSON*) {}

}  // namespace

void build_card_descriptor() {
  menuState(qlp_menu_new(S, 0, 0, -1, "Hardware"), 0);
  linked(0x0201, "SMPTE Status", QLP_INT16, 2, 0, 1, "smpte.status");
  buildProduct();
  buildConfig();
  buildHeads();
  qlp_slot_publish(S);
}

int forward_plain(const char* line, size_t length) { return writeLine(line, length); }

// The buttons go off before the line is written, so that a state refresh caused by the hub's
// answer comes later and is not overwritten.
int forward_global_buttons(const char* line, size_t length) {
  qlp_param_set_enabled(S, 0xA000, 0);
  qlp_param_set_enabled(S, 0xB000, 0);
  return writeLine(line, length);
}

int forward_head_buttons(const char* line, size_t length) {
  if (length > 4 && std::strncmp(line, "head", 4) == 0) {
    // For "head3.apply=1" atoi starts at the '3' and stops at the '.', giving head 3. A line
    // without the "head" prefix is still written, with no button touched. head_refresh_apply_state
    // later sets both buttons again from what is pending.
    const int head = std::atoi(line + 4);
    qlp_param_set_enabled(S, kOidHeadApply + head, 0);
    qlp_param_set_enabled(S, kOidHeadCancel + head, 0);
  }
  return writeLine(line, length);
}

int qlp_start(eventloop* loop, const char* host, int port) {
  if (gStarted) return -1;
  gStarted = true;
  qlp_init("wallmaster", kCardAddress, loop, ignoreJson);
  return qlp_listen_at(host, port, 1);  // small replies, each awaited: no Nagle
}

void qlp_keepalive_tick() {
  // The limit is 249, so 250 calls raise the count from 0 to 250 and call 251 resets it and sends.
  if (gKeepaliveCount <= kKeepaliveTicks - 2) {
    ++gKeepaliveCount;
    return;
  }
  gKeepaliveCount = 0;
  keepalive();
}

// Clears the two variables alone; menus, parameters and a listening socket stay as they are.
void card_link_reset() {
  gKeepaliveCount = 0;
  gStarted = false;
}
