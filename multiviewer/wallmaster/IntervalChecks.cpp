/*
 * Does the daemon's work for each timer tick and moves audio levels from the hardware to the
 * heads. interval_checks drives it, and on alternate ticks meters_update reads both level blocks
 * whole, picks levels by each head's selector list and writes them out packed two to a word. The
 * delay queue runs after the save check, so a setting changed by a delayed line is seen by the
 * countdown on the next tick at the earliest.
 */
#include "multiviewer/wallmaster/IntervalChecks.h"

#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/MvConf.h"
#include "multiviewer/wallmaster/MvParams.h"

namespace {

constexpr int kReadWords = 1024;
// Two 16-bit levels share a word, so 6144 levels are 3072 words, or three reads of 1024. The size
// must stay a multiple of kReadWords, or the last read would run past the buffer.
constexpr int kBlockWords = kMeterLevels / 2;

std::vector<void (*)()> gPeriodic;

// Reads one level block in three parts; false (logged) at the first part
// that does not come whole.
bool readLevels(int block, uint32_t* words, const char* what) {
  const qsli_dev d{0, 0, block};
  for (int at = 0; at < kBlockWords; at += kReadWords) {
    const int n = dev_read_block(&d, at, words + at, kReadWords);
    if (n != kReadWords) {
      log_msg(3, "Failed to read audio %s level (ret %d)\n", what, n);
      return false;
    }
    // The per-read trace is for a debug log only, never the console.
    if (log_is_open()) log_msg(7, "read audio %s level ret: %d\n", what, n);
  }
  return true;
}

// Even indexes are in the low half, odd ones in the high half: level 5 is the high half of word 2.
uint16_t levelAt(const uint32_t* words, uint32_t index) {
  if (index >= static_cast<uint32_t>(kMeterLevels)) return 0;
  const uint32_t word = words[index / 2];
  return static_cast<uint16_t>(index % 2 ? word >> 16 : word & 0xFFFF);
}

}  // namespace

// Selector 0x2001 is output level 1; one past the 6144 levels of its block, such as 0x1800, gives
// 0.
uint16_t meter_level(const uint32_t* inputs, const uint32_t* outputs, uint32_t selector) {
  if (selector == kMeterSilent) return 0;
  if (selector < kMeterOutputBase) return levelAt(inputs, selector);
  return levelAt(outputs, selector - kMeterOutputBase);
}

void meters_update() {
  mv_state* mv = mv_current();
  if (!mv) return;
  std::vector<uint32_t> inputs(kBlockWords), outputs(kBlockWords);
  if (!readLevels(kMeterInputBlock, inputs.data(), "input")) return;
  if (!readLevels(kMeterOutputBlock, outputs.data(), "output")) return;
  std::vector<uint32_t> words;
  for (int h = 0; h < kMvHeads; ++h) {
    const std::vector<uint32_t>& meters = mv->heads[h].meters;
    if (meters.empty()) continue;
    // meterListHandler keeps the list even, so the selectors pair up without a remainder.
    words.assign(meters.size() / 2, 0);
    for (size_t j = 0; j < words.size(); ++j)
      words[j] = meter_level(inputs.data(), outputs.data(), meters[2 * j]) |
                 static_cast<uint32_t>(meter_level(inputs.data(), outputs.data(), meters[2 * j + 1])) << 16;
    // Head 9 goes to lane 2, device 1.
    const int lane = h / 6 + 1;
    const qsli_dev d{lane, (h % 6) / 2, kMeterHeadBlock};
    const int n = dev_write_block(&d, 0, words.data(), static_cast<int>(words.size()));
    if (n != static_cast<int>(words.size())) log_msg(3, "Failed to send audio level to lane %d dev %d\n", lane, d.dev);
  }
}

void interval_checks(void* data) {
  auto* tick = static_cast<wm_tick*>(data);
  if (param_save_countdown(kSaveStep) == 1) save_mv_conf();
  // Odd counts update the meters, starting with the first tick; the hardware callback then gets
  // the count already raised.
  if (++tick->count % 2 == 1) meters_update();
  if (tick->hardware) tick->hardware(tick->count, tick->hardware_data);
  delay_queue_tick();
  // By index: a callback may add another.
  for (size_t i = 0; i < gPeriodic.size(); ++i)
    if (gPeriodic[i]) gPeriodic[i]();
}

void periodic_add(void (*callback)()) {
  for (auto& entry : gPeriodic) {
    if (entry == callback) return;
    if (!entry) {
      entry = callback;
      return;
    }
  }
  gPeriodic.push_back(callback);
}

void periodic_reset() { gPeriodic.clear(); }
