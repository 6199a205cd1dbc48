#pragma once
// The link parameters: every tunable setting, status counter and test
// control of the frame's serial links, as volatile parameters of the
// daemon's slot that hub clients read and set; and the actions some of them
// run when set (error resets, modes, resets, default loads), each on the
// links its selector names.
#include <cstdint>

#include "multiviewer/linkengine/Hwm.h"

constexpr int kLinkParamSlot = 1;

// A link selector (flags, mask).
constexpr uint32_t kSelFrameController = 0x1;
constexpr uint32_t kSelInterChip = 0x4000;
constexpr uint32_t kSelIngress = 0x40000000;
constexpr uint32_t kSelEgress = 0x80000000;
constexpr uint32_t kSelAll = 0xFFFFFFFF;
constexpr uint32_t sel_board(int slot) { return 1u << (slot + 1); }

struct link_selector {
  bool fc;
  uint32_t boards;  // bit s: board slot s
  bool inter_chip;
  uint32_t links;   // bit n: link n
  bool ingress;
  bool egress;
  bool board(int slot) const { return slot >= 0 && slot < kHwmBoards && (boards >> slot & 1u); }
  bool link(int n) const { return n >= 0 && n < 30 && (links >> n & 1u); }
};
link_selector link_selector_decode(uint32_t flags, uint32_t mask);

// Registers every link parameter for the links present now, with their
// initial values and action handlers; cancels the parameter file's save
// countdown. Once, after hwm_init_frame.
void register_link_params(hwm* h);

// Default loading: the selected links' tuning parameters to their table
// rows, with param_set_int (hub clients see the changes). A link without a
// row keeps its values (one log line).
void sdi_load_defaults(hwm* h, uint32_t flags, uint32_t mask);
void undi_load_defaults(hwm* h, uint32_t flags, uint32_t mask);
void fcl_load_defaults(hwm* h, uint32_t flags, uint32_t mask);
void c2c_load_defaults(hwm* h, uint32_t flags, uint32_t mask);

// The actions, as the action parameters run them.
void sdi_err_reset(hwm* h, uint32_t flags, uint32_t mask);
void undi_err_reset(hwm* h, uint32_t flags, uint32_t mask);
void undi_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode);
void undi_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t reset_word);
void fcl_err_reset(hwm* h, uint32_t flags, uint32_t mask);
void fcl_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode);
void fcl_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t reset_word);
void c2c_err_reset(hwm* h, uint32_t flags, uint32_t mask);
void c2c_set_mode(hwm* h, uint32_t flags, uint32_t mask, int mode);
void c2c_set_reset(hwm* h, uint32_t flags, uint32_t mask, uint32_t reset_word);
