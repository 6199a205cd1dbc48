#pragma once
// The device manager's part around the frame, as the frame expects it: the
// start-up (SRAM blocks, discovery, restore or reset, start-up flushes) and
// the flush of a take (audio table, SDI table with its trigger and go
// command under the link lock, mux bits, cable drivers).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame::testing {

struct ManagerStandInSettings {
  int triggerBusyPolls = 500;
  std::chrono::microseconds triggerBusyPause{1000};
};

class DeviceManagerStandIn {
 public:
  DeviceManagerStandIn(ZorvixFrame& frame, router::ZorvixSRAMInterface& sram, router::ZorvixQSLIDirect& link,
                       router::ZorvixFrameControlInterface* frameControl, ManagerStandInSettings settings = {})
      : frame_(frame), sram_(sram), link_(link), frameControl_(frameControl), settings_(settings) {}

  // Start-up from the SRAM blocks on; true when the SRAM was kept.
  bool startUp() {
    const bool kept = sram_.applyHeaderRule();
    const uint32_t slots = uint32_t(frame_.getSlotCount());
    sram_.addBlock("sdi_xpt", frame_.getSDIXptWordCount());
    sram_.addBlock("audio_xpt", frame_.getAudioXptSize());
    sram_.addBlock("fcl_xpt", slots * 300);
    sram_.addBlock("mv_pip_umd", slots * 300);
    sram_.addBlock("audio_mux", slots);
    frame_.addXpt2SRAMBlock();
    if (frameControl_) {
      frame_.discoverBoards(true);
      frame_.readAllFpgaVersions();
      report.clear();
      frame_.writeSlotReport(frame_.getSlotCount(), report);
    }
    if (kept) {
      std::printf("retrieving status from SRAM\n");
      frame_.loadSDIXptFromSRAM(nullptr);
      frame_.loadXpt2FromSRAM();
    } else {
      std::printf("initializing status\n");
      frame_.resetXpts();
      for (uint32_t o = 0; o < frame_.getSDIOutputCount(); ++o) frame_.setSDIXpt(int(o), ZorvixFrame::kUnrouted);
      frame_.resetXpt2();
    }
    frame_.updateOutputTriggers();
    frame_.markAudioXptDirty();
    frame_.updateSDIXpts();
    frame_.flushAudioXpt(true);
    frame_.applyAllAudioMux();
    frame_.loadAudioMuxState();
    flushRealtime(15);
    frame_.flushAudioXpt(true);
    flushRealtime(15);
    return kept;
  }

  // The flush after a batch of takes.
  void flushTake() {
    frame_.flushAudioXpt(true);
    {
      std::lock_guard<router::ZorvixMutex> lock(link_.mutex());
      flushRealtime(frame_.updateSDIXpts());
    }
    frame_.restoreAllAudioMux();
    frame_.updateAllCableDrivers();
    frame_.clearPendingAudioFlagResets();
  }

  void flushRealtime(uint32_t mask) {
    if (!frame_.isAudioXptClean()) frame_.flushAudioXpt(false);
    uint32_t go = 3;
    if (frameControl_ && frameControl_->microBlazePresent()) {
      go = 2;
    } else {
      for (int poll = 0; poll < settings_.triggerBusyPolls; ++poll) {
        uint32_t busy = 0;
        if (link_.qsliGet(0, 0, ZorvixFrame::kSdiXptBlock, 513, &busy, 1) == 0 && !(busy & 0x80000000u)) break;
        std::this_thread::sleep_for(settings_.triggerBusyPause);
      }
      link_.qsliSet(0, 0, ZorvixFrame::kSdiXptBlock, 513, mask);
    }
    link_.qsliSet(0, 0, 9, 0, go);
  }

  std::string report;

 private:
  ZorvixFrame& frame_;
  router::ZorvixSRAMInterface& sram_;
  router::ZorvixQSLIDirect& link_;
  router::ZorvixFrameControlInterface* frameControl_;
  ManagerStandInSettings settings_;
};

}  // namespace zorvix::frame::testing
