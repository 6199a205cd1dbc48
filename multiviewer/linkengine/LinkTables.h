#pragma once
// The wiring and tuning facts of each frame: the crosspoint port tables and
// the links' default settings. All of them live in LinkTables.cpp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The crosspoint port tables of frame types 1..5: 18 entries per I/O lane
// slot, then the frame controller's, then (type 5) 36 further entries. None
// for other types (size 0).
struct xpt_port_tables {
  const uint32_t* in;
  const uint32_t* out;
  int size;
};
xpt_port_tables xpt_port_tables_of(int frame_type);

// The 48-port chip's routes for the 5-RU frame's inter-chip links: output,
// input pairs.
extern const uint8_t kXpt48LinkRoutes[32][2];

// A default-table entry: values for the parameters it feeds, by the name
// after the link's prefix. Empty when the table has no row for the link.
using link_default_row = std::vector<std::pair<const char*, int>>;

enum link_default_family { DEF_UNDI_IGR, DEF_UNDI_EGR, DEF_FCL_IGR, DEF_FCL_EGR, DEF_C2C };

// SDI, one table for every frame: transmitter settings (egress) or
// receiver settings (ingress) of SDI link `link`.
link_default_row sdi_default_row(bool egress, int link);
// A board link's row by frame type, board type, board slot and link.
link_default_row board_default_row(link_default_family family, int frame_type, int board_type, int slot, int link);
// A frame-controller UNDI link's row (ingress: its transmitter and the
// crosspoint's receiver; egress: the crosspoint's driver and its receiver).
link_default_row fc_undi_default_row(bool ingress, int frame_type, int link);
// The 5-RU frame's inter-chip links: 48-port driver and 160-port equaliser
// (to160), or 160-port driver and 48-port equaliser.
link_default_row inter_chip_default_row(bool to160, int link);
