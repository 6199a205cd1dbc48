#pragma once
// tilecaster's process-wide control record: the event loop, the bus and hub
// connections, the bus link, the 54 heads, the global display settings, the
// clocks and the layout index. One instance, zero at start; everything runs
// on the event loop's thread.
#include <regex.h>

#include <cstdint>
#include <string>

#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/tilecaster/BusLink.h"
#include "multiviewer/tilecaster/Heads.h"
#include "multiviewer/tilecaster/LayoutDir.h"
#include "multiviewer/tilecaster/SysClock.h"

namespace tilecaster {

// The settings that reach the heads only through a global apply.
struct mv_apply_settings {
  int scaler_a = 0;
  int scaler_b = 0;
  uint8_t border_overlap = 0;
  uint16_t border_width = 0;
  uint16_t tally_border_width = 0;
  uint8_t sd_aspect = 0;
  uint8_t aud_meter_std = 0;
};

struct mv_globals {
  mv_apply_settings pending;
  mv_apply_settings applied;
  uint8_t tally_both_mode = 0;
  uint8_t tally_src_txt = 0, tally_dest_txt = 0, tally_static_txt = 0;
  int label_bkgd_alpha = 0;
  int8_t tally_state[2] = {0, 0};
};

// Where the two peers are, from the command line.
struct mv_endpoints {
  std::string bus_host = "127.0.0.1";
  int bus_port = 15000;
  std::string hub_host = "127.0.0.1";
  int hub_port = 6667;
  std::string card_address;  // the "qlconnect" address; once set not looked up
  bool shared_address = false;
  std::string ring_name = "/anctest";  // the link daemon's ANC ring
};

constexpr int kHubPatterns = 31;

struct mvc_record {
  eventloop* loop = nullptr;
  event_comm* ev_comm = nullptr;  // the bus; none while disconnected
  event_comm* hub = nullptr;      // none until the hub answers
  bus_link bus;
  mvl_head mvl[kHeadCount];
  mv_globals mvg;
  ClockEngine clocks;
  layout_index layouts;

  mv_endpoints peers;
  unsigned tick = 0;
  int slots = 0;  // I/O slots of the frame type, for head names
  int frame_type = 0;
  int first_layout[kHeadCount] = {};
  regex_t hub_patterns[kHubPatterns] = {};
  bool hub_pattern_ok[kHubPatterns] = {};
  regex_t bus_head_pattern = {};
  bool bus_head_pattern_ok = false;
};

mvc_record& mvc();
// A fresh record (tests; the program's record starts fresh).
void mvc_reset();

// The border inset the ingress scalers get from the applied settings.
int applied_border_inset(const mv_globals& g);

}  // namespace tilecaster
