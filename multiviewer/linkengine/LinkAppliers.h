#pragma once
// The appliers carry the link parameters to the hardware at the end of every
// monitor pass, sending a group's command only when one of its parameters
// changed since it was last taken: transceiver settings through the
// reconfiguration engines, crosspoint port settings through the SPI bridge,
// test modes and resets to the per-link control registers. Only the
// transceiver family fitted at each end is taken; a link whose board type
// has no address table gets no command.
#include <cstdint>

#include "multiviewer/linkengine/Hwm.h"

struct core_param;

constexpr int kLinkControlBlock = 22;
constexpr uint32_t kArriaTestModeOn = 16;

// The value, and *changed set to 1 when the parameter's changed flag was
// set, which is cleared. A missing parameter: 0, *changed untouched.
int param_take_changed(core_param* p, int* changed);

// (flags, mask) is a link selector; the monitor passes every link.
void xcvr_apply_undi(hwm* h, uint32_t flags, uint32_t mask);
void xpt_apply_ports(hwm* h, uint32_t flags, uint32_t mask);
void link_apply_undi_control(hwm* h, uint32_t flags, uint32_t mask);
void xcvr_apply_fcl(hwm* h, uint32_t flags, uint32_t mask);
void link_apply_fcl_control(hwm* h, uint32_t flags, uint32_t mask);
void xcvr_apply_c2c(hwm* h, uint32_t flags, uint32_t mask);
void link_apply_c2c_control(hwm* h, uint32_t flags, uint32_t mask);

// The receive control register R of a link end (transmit: R + 4); -1 when
// the board type has none.
int undi_control_register(int board_type, int link);
int fcl_control_register(int board_type, int link);
int c2c_control_register(int board_type, int link);
int fc_undi_control_register(int frame_type, int link);
int fc_fcl_control_register(int frame_type, int slot, int link);

// Crosspoint port words: the port in bits 12..20 and its settings.
uint32_t xpt48_rx_word(uint32_t port, int eq);
uint32_t xpt48_tx_word(uint32_t port, int de_freq, int de_lvl, int lvl);
uint32_t xpt160_rx_word(uint32_t port, int eq1, int eq0);
uint32_t xpt160_tx_word(uint32_t port, int td2x_drv, int sw_drv);
