#pragma once
// The multiviewer card's hardware model: which frame the card runs in, which
// I/O boards answer on which link lanes, the crosspoint chips between the
// boards and the frame controller, and per link its parameters and counters.
// Built once at start (zero-filled), kept current by the hardware tick;
// wallmaster and wallprobe build it from this same code.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/qsli/BoardTypes.h"
#include "multiviewer/linkengine/EyeRecord.h"

struct core_param;

constexpr int kHwmBoards = 10;         // I/O lanes 1..10
constexpr int kHwmFpgas = 3;
constexpr int kHwmSdiLinks = 18;
constexpr int kHwmUndiLinks = 18;
constexpr int kHwmFclLinks = 6;
constexpr int kHwmC2cLinks = 54;
constexpr int kHwmFcUndiLinks = 12;
constexpr int kHwmInterChipLinks = 16;
constexpr int kHwmAudioGroups = 8;
constexpr int kXptCollectMax = 512;

// Transceiver families.
constexpr int kXcvrStratixV = 1;
constexpr int kXcvrArria10 = 2;

// Blocks of lane 0, device 0: the crosspoint tables and bridges (the main
// chip, the 5-RU frame's 48-port chip, its second table) and the video
// trigger.
constexpr int kXptMainBlock = 150;
constexpr int kXpt48Block = 151;
constexpr int kXptSecondBlock = 152;
constexpr int kVideoTriggerBlock = 9;

// BIST word bits.
constexpr uint32_t kBistUndiPending = 0x1;
constexpr uint32_t kBistUndiFailed = 0x2;
constexpr uint32_t kBistFclPending = 0x100;
constexpr uint32_t kBistC2cPending = 0x1000;

// The count of each link family in a board's BoardIoProfile.
enum hwm_io_count { IO_SDI = 0, IO_UNDI = 1, IO_FCL = 2, IO_C2C = 3 };

struct hwm_board {
  int board_type;  // 0 until a board was first seen on the lane
  int xcvr;        // 1 Stratix V, 2 Arria 10, 0 other
  int fpga_count;
  qsliq::BoardIoProfile io;
  int count(hwm_io_count kind) const { return static_cast<int>(io.counts[kind]); }
};

struct hwm_frame {
  int frame_type;
  int fc_xcvr;
  int xpt_kind;  // 0 the 48-port chip, 1 the 160-port chip, 2 the 12-RU crosspoint
  int xpt_ports;
  int fc_undi_links;
  int fc_undi_extra;
  int fcl_all_links;
  int iob_links;
  int total_links;
  uint32_t board_present_mask;
  uint32_t option_word;
  const uint32_t* port_map_in;  // none for frame types 6 and 7
  const uint32_t* port_map_out;
  int port_map_size;
  uint8_t pelorn_overlay;
  hwm_board boards[kHwmBoards];
};

// A status register's monitor record: per part (4 bytes or 2 halves) an
// accumulator.
struct counter_tracker {
  uint32_t parts;  // 4 or 2
  uint32_t flags;
  uint32_t current;
  uint32_t previous;
  uint32_t acc[4];
};

// The parameters of one link end (or one FPGA), by name after its prefix
// ("iobnc2.undi_igr5."). Empty when the link had no board at registration.
struct link_params {
  std::string prefix;
  std::vector<std::pair<std::string, core_param*>> params;
  // The parameter of that suffix ("tx.pma_s5.vod"); none when not registered.
  core_param* get(const char* suffix) const;
  bool present() const { return !params.empty(); }
};

// The monitor's records of one link.
struct undi_counters {
  counter_tracker undi, prbs;
  uint32_t eye_errors;
};
struct fcl_counters {
  counter_tracker tx, mux, prbs, rx1, rx2, dmx;
  uint32_t eye_errors;
};
struct sdi_counters {
  counter_tracker crc, audio[kHwmAudioGroups], prebuf[2];
};

struct hwm_board_links {
  link_params fpga[kHwmFpgas];
  link_params sdi_rx[kHwmSdiLinks], sdi_tx[kHwmSdiLinks];
  link_params undi_igr[kHwmUndiLinks], undi_egr[kHwmUndiLinks];
  link_params fcl_igr[kHwmFclLinks], fcl_egr[kHwmFclLinks];
  link_params c2c[kHwmC2cLinks];
  sdi_counters sdi[kHwmSdiLinks];
  undi_counters undi_egr_counters[kHwmUndiLinks];
  fcl_counters fcl_igr_counters[kHwmFclLinks], fcl_egr_counters[kHwmFclLinks];
  undi_counters c2c_counters[kHwmC2cLinks];
};

struct hwm;
// An action parameter's handler data: what it runs, on which links.
struct hwm_action {
  hwm* h;
  int kind;
  uint32_t flags, mask;
};

// Eye records per link kind: UNDI (board slot s, link j at 18s + j; frame
// controller link i at 162 + i), FCL pairs (6s + l: the ingress receiver at
// the frame controller, then the egress receiver on the board), C2C (54s + i).
constexpr int kEyeUndiRecords = 192;
constexpr int kEyeFclPairs = 60;
constexpr int kEyeC2cRecords = 540;
constexpr int kEyeUndiFcBase = 162;

// The link tests, by kind.
enum link_test_kind { TEST_UNDI = 0, TEST_FCL = 1, TEST_C2C = 2 };
struct link_test_state {
  int s;      // 0 idle, 1 configure, 2 clear, 3 and above measuring
  int first;  // the crosspoint pattern (and the records' start) are due
};

// The status blocks as the scan last read them: the frame controller's, and
// one FPGA's at a time.
constexpr int kFcStatusWords = 1152;
constexpr int kBoardStatusWords = 744;

struct hwm {
  hwm_frame frame;
  hwm_board_links links[kHwmBoards];
  link_params fc_undi_igr[kHwmFcUndiLinks], fc_undi_egr[kHwmFcUndiLinks];
  undi_counters fc_undi_egr_counters[kHwmFcUndiLinks];
  link_params xpt48_to_xpt160[kHwmInterChipLinks], xpt160_to_xpt48[kHwmInterChipLinks];
  link_params globals;  // "enable_mon", "frame_type", the global actions, "fc.fpga."
  link_params tests[4];  // "undi_test", "fcl_test", "c2c_test", "b2b_test"
  uint32_t bist;
  std::vector<std::unique_ptr<hwm_action>> actions;  // the action handlers' selectors

  std::vector<eye_record> eye_undi, eye_fcl, eye_c2c;  // 192, 2 x 60, 540
  link_test_state tests_state[3];
  // The scan's status blocks as last read: the frame controller's, and every
  // board FPGA's one after another.
  std::vector<uint32_t> fc_status, board_status;
  int publish_lane;  // the lane the next publication serves, 0..10

  hwm();
  ~hwm();
};

// A board answers on the slot's lane and has a record.
bool hwm_board_present(const hwm* h, int slot);
// The frame controller's UNDI links, the further ones included.
int hwm_fc_links(const hwm* h);
// The FCL links the monitor scans: every link on frames that monitor all,
// else the even ones (and link 3 on the 2-RU NS frame).
bool hwm_fcl_monitored(const hwm* h, int link);
// The frame controller's status index of FCL link `link` of board slot
// `slot`: where its entry sits in the frame controller's status block.
int hwm_fc_fcl_index(int frame_type, int slot, int link);

// Frame types 1..6 as get_frame_type gives them; 7 an unknown frame.
int hwm_init_frame(hwm* h, int tick);
int hwm_detect_expansion(hwm* h);
void hwm_init_hardware(hwm* h);
// The crosspoint input and output ports of every present link (at most 512
// each); the frame's tables unless others are named.
int xpt_collect_ports(const hwm* h, uint32_t* inputs, uint32_t* outputs, const uint32_t* in_table = nullptr,
                      const uint32_t* out_table = nullptr);
void xpt_init_ports(hwm* h);
void xpt48_set_link_routes();
