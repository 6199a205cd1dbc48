#pragma once
// The hardware tick: the frame re-read now and then, the link monitor's scan
// of every status block with the tests and the tuning appliers after it
// while "enable_mon" is set, and the counters published into the link
// parameters one lane at a time whatever it says.
#include <cstdint>

#include "multiviewer/cardlib/DevAccess.h"
#include "multiviewer/linkengine/Hwm.h"

constexpr uint32_t kTickFrameReread = 512;  // hwm_init_frame when tick mod 512 is 448
constexpr uint32_t kTickPublish = 32;       // one lane published when tick mod 32 is 16
constexpr int kPublishLanes = 11;           // the frame controller and ten board lanes

// Tracker flags: bit i counts part i, bit i+4 also folds its bit 0 in.
constexpr uint32_t kTrackUndi = 0x23, kTrackPrbs = 0x23, kTrackFclTx = 0x0E, kTrackMux = 0x0F,
                   kTrackRx1 = 0x1F, kTrackRx2 = 0x07, kTrackCrc = 0x01, kTrackAudio = 0x04;
constexpr uint32_t kTrackerSaturated = 0x80000000u;

// One 20 ms tick; 1 (the timer keeps running).
int hwm_tick(hwm* h, uint32_t tick);
// One scan, then the test sequencer and the appliers.
void link_monitor_run(hwm* h);
// Publishes the next lane's counters (0: the frame controller).
void link_monitor_publish(hwm* h);

// Four samples of one status register: the second when the first two agree,
// else the third when the second and third agree, else the fourth.
uint32_t status_debounce(const uint32_t* samples);
// Takes a new register value into a tracker of t->parts parts (4 bytes, or 2
// halves) under t->flags; reset zeroes the counting accumulators first.
void tracker_update(counter_tracker* t, uint32_t value, int reset);
void tracker_set(counter_tracker* t, uint32_t flags, uint32_t parts);

// An FPGA's version (bit 15 sign, bits 0..14 magnitude) and temperature
// (bit 7 sign, bits 0..6 degrees), from block 0 of the device.
int fpga_read_svn(const qsli_dev* d);
int fpga_read_temperature(const qsli_dev* d);

// The counting accumulator's sum, held at kTrackerSaturated.
uint32_t saturating_add(uint32_t acc, uint32_t add);
