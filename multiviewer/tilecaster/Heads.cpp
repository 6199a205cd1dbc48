/*
 * Maps head numbers to lanes and FPGAs and does the basic device work for them: finding what is
 * present, setting up scalers, switching outputs and filling DDR. Detection and blanking read an
 * FPGA's identity word before acting on it, and scaler setup reads that of the lane's first FPGA.
 * set_head_output and ddr_write_words make no such check and expect a valid head number. No state
 * is kept here; detect_lanes records its findings in the caller's array.
 */
#include "multiviewer/tilecaster/Heads.h"

#include <algorithm>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/render/RleBitmap.h"
#include "multiviewer/tilecaster/render/Scaler.h"

namespace tilecaster {

namespace {

constexpr int kDdrLineWords = 1024;

// The identity word of (lane, device); false when the read moved no word.
bool readIdentity(int lane, int device, uint32_t* identity) {
  const qsli_dev d{lane, device, kBlockIdentity};
  return dev_read_block(&d, 0, identity, 1) == 1;
}

// Bit n stands for lane n, so lane 1 is bit 1. Lanes from 32 up share bit 31, because shifting a
// 32-bit value by 32 or more is undefined.
bool laneMarked(uint32_t mask, int lane) { return (mask >> (lane >= 32 ? 31 : lane) & 1u) != 0; }

}  // namespace

// Head 17 gives lane 17 / 6 + 1 = 3 and FPGA 17 % 6 / 2 = 2.
qsli_dev head_device(int head, int block) { return qsli_dev{head / 6 + 1, head % 6 / 2, block}; }

bool mvl_head_usable(const mvl_head& head) { return head.present && (head.used_as_source || head.output > 0); }

bool is_mv_fpga(uint32_t identity) {
  const uint32_t family = identity & 0xFFF00000u;
  return family == 0x10B00000u || family == 0x60A00000u || family == 0x5F900000u;
}

int lanes_of_frame_type(int frame_type) {
  switch (frame_type) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 9;
    case 4: return 2;
    case 5: return 4;
    case 6: return 16;
    default: return 0;
  }
}

int detect_lanes(mvl_head* heads) {
  const uint32_t mask = get_board_present_mask();
  for (int lane = 1; lane <= lanes_of_frame_type(get_frame_type()); ++lane) {
    // Frame type 6 has 16 lanes, but the heads cover 9; a later lane would index past the 54
    // entries.
    if (lane > kHeadLanes) continue;
    if (!laneMarked(mask, lane)) continue;
    for (int device = 0; device < 3; ++device) {
      uint32_t identity = 0;
      if (!readIdentity(lane, device, &identity) || !is_mv_fpga(identity)) continue;
      log_msg(6, "%s - line %d: Detected lane %d FPGA %d \n", "Heads.cpp", __LINE__, lane, device);
      // The reverse of head_device: lane 2, FPGA 1 gives 6 + 2 = 8, so heads 8 and 9. Heads not
      // found keep the present value they had.
      const int first = 6 * (lane - 1) + 2 * device;
      heads[first].present = 1;
      heads[first + 1].present = 1;
    }
  }
  return 0;
}

int init_ingress_pips(int setting, int scaler, int inset, bool sd_aspect) {
  const uint32_t mask = get_board_present_mask();
  const int lanes = lanes_of_frame_type(get_frame_type());
  const mvrender::ScalerSize size = mvrender::scaler_size_inset(mvrender::scaler_size(setting), inset);
  for (int lane = 1; lane <= lanes; ++lane) {
    if (!laneMarked(mask, lane)) {
      log_msg(6, "Lane %d Ingress_pip %d init skipped, Lane NOT active\n", lane, scaler);
      continue;
    }
    uint32_t identity = 0;
    int fpgas = 0;
    // The first FPGA's family decides for the whole lane: 0x60A means two FPGAs, another answer
    // three. Without an answer the count stays 0 and the lane is skipped.
    if (readIdentity(lane, 0, &identity)) fpgas = (identity & 0xFFF00000u) == 0x60A00000u ? 2 : 3;
    log_msg(6, "Lane %d Ingress_pip %d init %d fpgas\n", lane, scaler, fpgas);
    if (fpgas == 0) continue;
    qsli_dev devices[3];
    for (int j = 0; j < fpgas; ++j) devices[j] = qsli_dev{lane, j, 0};
    mvrender::scaler_program(devices, fpgas, scaler, size.width, size.height, sd_aspect);
  }
  return 0;
}

void blank_heads(const std::vector<int>& heads) {
  for (const int head : heads) {
    if (head < 0 || head >= kHeadCount) continue;
    const qsli_dev d = head_device(head, kBlockIdentity);
    uint32_t identity = 0;
    if (readIdentity(d.lane, d.dev, &identity) && is_mv_fpga(identity)) set_head_output(head, 0);
  }
}

uint32_t head_output_word(bool background, bool labels, bool overlay) {
  // All three flags give 0x101 | 0x200 | 0x400 = 0x701; none gives 0, which turns the output off.
  return (background ? 0x101u : 0u) | (labels ? 0x200u : 0u) | (overlay ? 0x400u : 0u);
}

int set_head_output(int head, uint32_t word) {
  const qsli_dev d = head_device(head, kBlockHeadOutput);
  return dev_write_reg(&d, 0, word);
}

int ddr_write_words(uint32_t address, const uint32_t* words, int count, int head, int pack) {
  std::vector<uint32_t> buffer;
  if (pack == 1) {
    buffer = mvrender::pack20(words, count > 0 ? static_cast<size_t>(count) : 0);
    count = static_cast<int>(buffer.size());
  } else if (count > 0) {
    // The write moves whole lines: the last one is padded here rather than
    // read past the caller's buffer.
    const size_t lines = (static_cast<size_t>(count) + kDdrLineWords - 1) / kDdrLineWords;
    // 1500 words need (1500 + 1023) / 1024 = 2 lines, so the buffer holds 2048 words, the last 548
    // of them zero.
    buffer.assign(lines * kDdrLineWords, 0);
    std::copy(words, words + count, buffer.begin());
  }
  if (count <= 0) return 0;
  const qsli_dev d = head_device(head, kBlockDdr);
  const int written =
      ddr_write_rect(&d, address, buffer.data(), kDdrLineWords, kDdrLineWords, (count + kDdrLineWords - 1) / kDdrLineWords);
  if (written > 0) return count;
  // 0 is kept for "nothing to write", so a write that moved nothing comes back as kDevBusy.
  return written < 0 ? written : kDevBusy;
}

}  // namespace tilecaster
