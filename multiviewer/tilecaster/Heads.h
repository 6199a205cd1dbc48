#pragma once
// The 54 multiviewer heads: where each one lives on the link (lane h / 6 + 1,
// FPGA (h mod 6) / 2, two heads per FPGA), which FPGAs are present, the
// ingress PiP scalers of every FPGA, the head output control word and the
// writer that puts word buffers into a head's DDR memory. Everything goes
// through the card's device access; everything runs on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/tilecaster/render/Layout.h"

namespace tilecaster {

constexpr int kHeadCount = 54;
constexpr int kHeadPips = 100;
constexpr int kHeadLanes = 9;

constexpr int kBlockIdentity = 0;
constexpr int kBlockDdr = 5;
constexpr int kBlockHeadOutput = 80;

// PiP source modes: "s", "df", anything else.
enum PipMode { kPipSource = 0, kPipFollow = 1, kPipNone = 2 };

struct pip_source {
  int source = 0, mode = 0;
  int applied_source = 0, applied_mode = 0;
};

struct mvl_head {
  std::string name;
  int processing = 0;
  int activate = 0;
  int invalid = 0;
  bool retry_on_apply = false;
  int head_id = 0;
  int present = 0;
  bool used_as_source = false;
  int output = 0;  // output port + 1; 0: none
  char id_text[128] = {};
  std::string requested_layout;
  std::string activated_layout_name;
  // The hub asked for a layout that does not exist and the built-in one
  // took its place: the next apply tells the hub, also when the head shows
  // the built-in layout already.
  bool built_in_substituted = false;
  pip_source pips[kHeadPips];
  int audio_monitor = 0;
  int applied_audio_monitor = 0;
  std::unique_ptr<mvrender::mv_layout> pending;
  std::unique_ptr<mvrender::mv_layout> active;
  // Verified with the scalers swapped: offsets are reported swapped too.
  bool pending_swapped = false;
  bool active_swapped = false;
  // The layout to draw again: one whose writes did not all land leaves the
  // head without a whole picture until this one is written in full (tried
  // again from redraw_at on). Empty when the head shows what it reports.
  std::string redraw_layout;
  std::chrono::steady_clock::time_point redraw_at{};
};

// Block `block` of the FPGA of head h (0..53).
qsli_dev head_device(int head, int block);
// Present, and a router source or with an output.
bool mvl_head_usable(const mvl_head& head);
// Upper 12 bits 0x10B, 0x60A or 0x5F9.
bool is_mv_fpga(uint32_t identity);
// Lanes of a frame type (get_frame_type): 2, 4, 9, 2, 4, 16 for 1..6; 0 else.
int lanes_of_frame_type(int frame_type);

// Marks the heads of every FPGA that answers a multiviewer identity; 0.
int detect_lanes(mvl_head* heads);
// Programs ingress PiP scaler `scaler` (0 A, 1 B) of every FPGA of every
// present lane for size setting `setting`, less 2 x `inset` each way; 0.
int init_ingress_pips(int setting, int scaler, int inset, bool sd_aspect);
// Output off (word 0) for each listed head whose FPGA answers a multiviewer
// identity.
void blank_heads(const std::vector<int>& heads);
// The head output control word of a layout's ready flags.
uint32_t head_output_word(bool background, bool labels, bool overlay);
int set_head_output(int head, uint32_t word);
// Writes `count` words (with `pack`, packed 20-bit entries) into the head's
// DDR at `address` as lines of 1024 words, the last line padded with zeros;
// the number of words given to the write (0 for none), or a negative value
// when the write did not land.
int ddr_write_words(uint32_t address, const uint32_t* words, int count, int head, int pack);

}  // namespace tilecaster
