#pragma once
// wallmaster's settings: the multiviewer's parameters in slot 1 of the store
// (global "cfg." settings, the card identity "id.", per head the layout, 100
// PiP sources, the audio monitor and the meter list, the PiP source lists and
// the command parameters), with the handlers that give hub lines and the
// lines of mv.conf their meaning.
//
// The head settings and the global layout defaults are edited, then applied
// or cancelled: a parameter's value is the pending setting and its default
// the applied one. Their card apply and cancel buttons are writable exactly
// while something is pending. Single-threaded: the event loop's thread only.
#include <cstdint>
#include <vector>

struct core_param;
struct eventloop;

constexpr int kMvSlot = 1;
constexpr int kMvHeads = 54;
constexpr int kMvPips = 100;
// A meter list keeps at most this many selectors (an even count).
constexpr int kMvMeterMax = 8192;

// Card OIDs the settings switch between writable and read-only.
constexpr unsigned kOidGlobalApply = 0xA010;
constexpr unsigned kOidGlobalCancel = 0xA020;
constexpr unsigned kOidHeadPipSources = 0x7000;  // + head
constexpr unsigned kOidHeadApply = 0x8000;       // + head
constexpr unsigned kOidHeadCancel = 0x9000;      // + head

struct mv_head {
  int number = 0;
  // Selectors of the head's audio meters, in pairs (one meter word each).
  std::vector<uint32_t> meters;
  core_param* layout = nullptr;
  core_param* activated_layout = nullptr;
  core_param* sources[kMvPips] = {};
  core_param* audio_level_xpt = nullptr;
  core_param* apply = nullptr;
  core_param* cancel = nullptr;
  core_param* wip = nullptr;
  core_param* am_set = nullptr;
};

// Announces the card under a new name: eth0's IPv4 address, the port, the
// node id (eth0's MAC address) and the name.
using mv_slp_fn = void (*)(const char* address, int port, const char* node_id, const char* name);
constexpr int kMvSlpPort = 5253;

struct mv_state {
  eventloop* loop = nullptr;
  int hub_slot = kMvSlot;
  // Set by the daemon; none: a name change announces nothing.
  mv_slp_fn slp_announce = nullptr;

  core_param* product = nullptr;
  core_param* do1_name = nullptr;
  core_param* prod_name = nullptr;
  core_param* conf_version = nullptr;
  core_param* tally_state[2] = {};
  core_param* mv_glob_apply = nullptr;
  core_param* mv_glob_cancel = nullptr;
  core_param* glob_cfg_apply = nullptr;
  core_param* glob_cfg_cancel = nullptr;
  core_param* layout_a_pip = nullptr;
  core_param* layout_b_pip = nullptr;
  core_param* border_overlap = nullptr;
  core_param* border_width = nullptr;
  core_param* tally_border_width = nullptr;
  core_param* sd_aspect = nullptr;
  core_param* tally_both_mode = nullptr;
  core_param* aud_meter_std = nullptr;
  core_param* glob_set = nullptr;
  core_param* clock_ctrl_query = nullptr;
  mv_head heads[kMvHeads];
  core_param* pip_src_list = nullptr;
  core_param* pip_dest_follow_list = nullptr;

  // Command parameters: plain volatile integers here; the daemon gives them
  // their handlers.
  core_param* config_default = nullptr;
  core_param* core_config_save = nullptr;
  core_param* delay_line = nullptr;  // "+"
  core_param* mdelay = nullptr;
  core_param* comment_slashes = nullptr;  // "//"
  core_param* comment_hash = nullptr;     // "#"
  core_param* quit = nullptr;
  core_param* default_cmd = nullptr;  // "default"
  core_param* reboot = nullptr;
  core_param* upgrade = nullptr;
  core_param* qlconnect = nullptr;
  core_param* smpte_status = nullptr;
};

// Registers every parameter in slot 1 (the store's current slot must be 1)
// with its level, default and handler, and remembers `state` as the
// process's one record. Registration alone never starts a save. When the
// environment's PRODUCT is set to anything but "DO1" the program is not for
// this card: logged, then aborted.
void register_card_params(mv_state* state);
// The record register_card_params was given, or none.
mv_state* mv_current();

// Enable or disable the apply and cancel buttons as the head or the global
// layout defaults have pending settings or not.
void head_refresh_apply_state(mv_head* head);
void globals_refresh_apply_state();
bool head_pending(const mv_head* head);
bool globals_pending();
