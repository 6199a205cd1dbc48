#pragma once
// /zelk/etc/mv.conf: the multiviewer's persistent settings as "name=value"
// lines (mv_conf_version first, then the tally states, then every other
// saved setting in name order), read back through the settings' own
// handlers at start-up.

constexpr char kMvConfPath[] = "/zelk/etc/mv.conf";

// Applies every line of the file as if it came from the hub, then cancels
// the save this would start. A line holding a NUL byte is skipped, and one
// naming no setting is logged and skipped; a last line without its newline
// is applied. 0; ENOENT when there is no file; or kMvConfDamaged, already
// logged, when nothing of the file can be used (unreadable, empty, or no line
// naming a setting): it is kept as mv.conf.bad, never over an earlier one,
// before defaults take its place. When it cannot be kept, saves are held, so
// that nothing overwrites it, until it is moved away. The caller writes
// defaults after any error.
constexpr int kMvConfDamaged = -1;
int load_mv_conf();
// Writes the file from the current values; 0, or -1 when the old file had to
// be kept (a failed write, or a damaged file that saves may not replace).
int save_mv_conf();
// Every saved setting back to its default, and the file written anew.
int reset_mv_conf();
