#pragma once
// /zelk/etc/mv.conf: the multiviewer's persistent settings as "name=value"
// lines (mv_conf_version first, then the tally states, then every other
// saved setting in name order), read back through the settings' own
// handlers at start-up.

constexpr char kMvConfPath[] = "/zelk/etc/mv.conf";

// Applies every line of the file as if it came from the hub, then cancels
// the save this would start. 0, or the errno of the failed open.
int load_mv_conf();
// Writes the file from the current values; 0, or -1 when the old file had to
// be kept.
int save_mv_conf();
// Every saved setting back to its default, and the file written anew.
int reset_mv_conf();
