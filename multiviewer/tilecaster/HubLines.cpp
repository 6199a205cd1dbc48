#include "multiviewer/tilecaster/HubLines.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "multiviewer/tilecaster/Mvc.h"

namespace tilecaster {

const char* const kHubLinePatterns[kHubPatterns] = {
    "head([0-9]+).layout=(.*)",
    "head([0-9]+)pip([0-9]+).source=([0-9]+) ([a-z]+)",
    "head([0-9]+).am_set=(.*)",
    "cfg.def_tally_src_txt=(.*)",
    "cfg.def_tally_dest_txt=(.*)",
    "cfg.def_tally_static_txt=(.*)",
    "cfg.def_label_bkgd_val=(.*)",
    "cfg.def_cc_logging_mode=(.*)",
    "cfg.def_cc_cea608_extended_backspace=(.*)",
    "cfg.tally0_state=(.*)",
    "cfg.tally1_state=(.*)",
    "head([0-9]+).apply=(.*)",
    "head([0-9]+).cancel=(.*)",
    "cfg.mv_glob_apply=(.*)",
    "cfg.mv_glob_cancel=(.*)",
    "cfg.def_lamp=(.*)",
    "cfg.def_umd=(.*)",
    "cfg.def_glob_cfg_apply=(.*)",
    "cfg.def_glob_cfg_cancel=(.*)",
    "cfg.def_layout_a_pip=(.*)",
    "cfg.def_layout_b_pip=(.*)",
    "cfg.def_glob_border_overlap=(.*)",
    "cfg.def_glob_border_width=(.*)",
    "cfg.def_glob_tally_border_width=(.*)",
    "cfg.def_glob_sd_aspect=(.*)",
    "cfg.def_glob_tally_both_mode=(.*)",
    "cfg.def_glob_aud_meter_std=(.*)",
    "cfg.def_clock_ctrl_query=(.*)",
    "cfg.def_clock_execute=(.*)",
    "cfg.def_clock_not_time=(.*)",
    "cfg.def_clock_not_state=(.*)",
};

void hub_patterns_compile() {
  mvc_record& m = mvc();
  for (int i = 0; i < kHubPatterns; ++i) {
    m.hub_pattern_ok[i] = ::regcomp(&m.hub_patterns[i], kHubLinePatterns[i], REG_EXTENDED) == 0;
    if (!m.hub_pattern_ok[i]) std::perror("regcomp");
  }
}

void mv_core_cb(line_reader*, char*, int) {}

void hub_send(const char* text) {
  event_comm* hub = mvc().hub;
  if (!hub || event_comm_sock(hub) < 0) return;
  event_comm_write(hub, text, std::strlen(text));
}

void hub_query_settings() {
  for (const char* key : {"cfg.tally0_state", "cfg.tally1_state", "cfg.def_tally_src_txt", "cfg.def_tally_dest_txt",
                          "cfg.def_tally_static_txt", "cfg.def_label_bkgd_val", "cfg.def_layout_a_pip",
                          "cfg.def_layout_b_pip"}) {
    hub_send((std::string(key) + "\n").c_str());
  }
  hub_send("cfg.def_glob_border_overlap\ncfg.def_glob_border_width\ncfg.def_glob_tally_border_width\n");
  for (const char* key : {"cfg.def_glob_sd_aspect", "cfg.def_glob_tally_both_mode", "cfg.def_glob_aud_meter_std"})
    hub_send((std::string(key) + "\n").c_str());
  char line[64];
  for (int h = 0; h < kHeadCount; h += 2) {
    std::snprintf(line, sizeof line, "head%d.am_set\n", h);
    hub_send(line);
    for (int p = 0; p < kHeadPips; ++p) {
      std::snprintf(line, sizeof line, "head%dpip%d.source\n", h, p);
      hub_send(line);
    }
  }
}

void hub_query_apply() { hub_send("cfg.def_glob_cfg_apply\n"); }

void hub_query_captions() {
  hub_send("cfg.def_cc_logging_mode\n");
  hub_send("cfg.def_cc_cea608_extended_backspace\n");
}

}  // namespace tilecaster
