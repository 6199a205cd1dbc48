#pragma once
// The transceivers' reconfiguration engine: a list of command words written
// to register 0 of an engine block, the engine's status and the registers'
// previous values read back from register 32. Every builder writes its list
// with one block write, waits for the engine and returns 0, or 1 when the
// engine reported an error or stayed busy.
#include <cstdint>

#include "multiviewer/cardlib/DevAccess.h"

struct xcvr_addr {
  uint32_t dev;
  uint32_t blk;  // offset of the engine block from the base block
  uint32_t chn;
};

// The engine blocks' base: an address's block offset counts from it.
constexpr int kXcvrBaseBlock = 10;
constexpr int kXcvrListRegister = 0;
constexpr int kXcvrReplyRegister = 32;
constexpr int kXcvrIdleReads = 10000;

// The Arria 10 horizontal phase codes; an eye position h uses entry
// 2 * (h + 20), so h runs from -20 to 43.
extern const uint8_t kXcvrPhaseCode[128];
constexpr int kXcvrEyeHMin = -20;
constexpr int kXcvrEyeHMax = 43;

// Reads n reply words until the engine is neither busy nor waiting (at most
// 10000 reads); logs the error bits set; 1 when any is.
int waitLinkIdle(const qsli_dev* engine, uint32_t* replies, int n);

int xcvr_s5_set_tx(const char* label, int lane, int base, const xcvr_addr* a, int8_t vod, int8_t pe0, int8_t pe1,
                   int8_t pe2);
int xcvr_s5_set_rx(const char* label, int lane, int base, const xcvr_addr* a, int8_t dc, int8_t eq);
int xcvr_a10_set_tx(const char* label, int lane, int base, const xcvr_addr* a, int8_t vod, int8_t pre1, int8_t pre2,
                    int8_t post1, int8_t post2);
int xcvr_a10_set_rx(const char* label, int lane, int base, const xcvr_addr* a, int8_t dc, int8_t ac, int8_t vga);
int xcvr_s5_set_tx_mode(const char* label, int lane, int base, const xcvr_addr* a, int mode);
int xcvr_s5_set_rx_mode(const char* label, int lane, int base, const xcvr_addr* a, int mode);
int xcvr_s5_eye_enable(const char* label, int lane, int base, const xcvr_addr* a, int e);
int xcvr_s5_eye_position(const char* label, int lane, int base, const xcvr_addr* a, int h, int v, int sign);
int xcvr_a10_eye_enable(const char* label, int lane, int base, const xcvr_addr* a, int e);
// A position outside -20..43 has no phase code: refused with a log line,
// nothing sent, 1.
int xcvr_a10_eye_position(const char* label, int lane, int base, const xcvr_addr* a, int h, int v, int sign);
// 256 x the error counter's high byte + its low byte; -1 when the engine
// failed.
int xcvr_a10_error_count(const char* label, int lane, int base, const xcvr_addr* a);
// The Arria 10 receiver DC gain code of a setting 1..4 (others 0).
uint32_t xcvr_a10_dc_code(int dc);

// Maintenance builders: (lane, device, block, channel) given directly.
int xcvr_a10_rmw_logged(int lane, int dev, int blk, int chn, uint32_t addr, uint32_t mask, uint32_t value);
int xcvr_a10_odi_setup(int lane, int dev, int blk, int chn);
int xcvr_a10_error_count_dump(int lane, int dev, int blk, int chn);
// The raw eye position: phase code entry `index` (0..127, else refused: 1,
// nothing sent) and vertical step v; the error counter restarts.
int xcvr_a10_eye_position_raw(int lane, int dev, int blk, int chn, int index, int v);
// Neutral receiver settings and a calibration request, in three lists.
int xcvr_a10_rx_calibrate(int lane, int dev, int blk, int chn);
int xcvr_a10_rx_preset(const char* label, int lane, int dev, int blk, int chn, int preset);
// count 0 is taken as 1, above 8 as 8; space is the operation's high nibble.
int xcvr_read_space(int lane, int dev, int blk, int chn, uint32_t addr, int count, int space, uint32_t* values);
int xcvr_a10_read_regs(int lane, int dev, int blk, int chn, uint32_t addr, int count, uint32_t* values);
