#pragma once
// The wiring and tuning facts of each frame: the crosspoint port tables,
// the links' default settings and the transceivers' engine addresses. All of them live in LinkTables.cpp.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "multiviewer/linkengine/XcvrCommands.h"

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

// ------------------------------------------------------ transceiver addresses

// Both ends of a link: the receiver's engine address, then the transmitter's.
struct link_end_addrs {
  xcvr_addr rx, tx;
};

enum link_addr_family { ADDR_UNDI, ADDR_FCL, ADDR_C2C };

// A board link's ends by board type (types 1 and 2 share tables; 3; 4);
// none for other board types or a link past the table.
const link_end_addrs* board_link_addrs(link_addr_family family, int board_type, int link);
// The frame controller's end of its UNDI link `link`, by frame type 1..5.
const link_end_addrs* fc_undi_link_addrs(int frame_type, int link);
// The frame controller's end of FCL link `link` of board slot `slot`.
const link_end_addrs* fc_fcl_link_addrs(int frame_type, int slot, int link);

// The 5-RU frame's 48-port chip: the ports of lane 9's first 16 UNDI links,
// of the frame controller's 12 UNDI links and of the 16 inter-chip links
// (receive: from the 160-port chip; transmit: towards it).
struct xpt48_ports {
  uint8_t lane9_in[16], lane9_out[16];
  uint8_t fc_in[12], fc_out[12];
  uint8_t inter_in[16], inter_out[16];
};
extern const xpt48_ports kXpt48Ports;
// The 48-port chip's input that carries source index x of the 160-port
// numbering (0..171); -1 for none.
int xpt48_source_of(int x);
