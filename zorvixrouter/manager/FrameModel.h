#pragma once
// What the frame device manager needs of the frame model (ZorvixFR1, FR2,
// FR5, FR12): its SRAM blocks, board discovery, the slot report, the
// crosspoint state at start and the pushes of it to the hardware, and the
// start-up routine. The manager holds the frame through this interface so
// that tests can run its start-up on a model of their own.
#include <atomic>
#include <cstdint>
#include <string>

namespace zorvix::router {

class FrameModel {
 public:
  virtual ~FrameModel() = default;

  virtual void init() = 0;
  virtual uint32_t sdiXptWordCount() const = 0;
  virtual uint32_t audioXptSize() const = 0;
  virtual uint32_t sdiOutputCount() const = 0;
  // Reserves the frame's own SRAM blocks after the manager's; false when one
  // does not fit (the start must not go on then).
  virtual bool addFrameSRAMBlocks() { return true; }

  virtual void discoverBoards(bool firstScan) = 0;
  virtual void readAllFpgaVersions() {}
  // One line "%d: %8.8X (r%d)\n" per slot 1 .. slotCount: the slot, 1 with a
  // board (else 0), the board's revision (65535 without one).
  virtual std::string slotReport(int slotCount) const = 0;

  // Fresh start: every SDI output on the disconnect input, every audio
  // output unrouted.
  virtual void resetXpts() = 0;
  // Restore: the tables from "sdi_xpt" and "audio_xpt"; appends the dump.
  virtual void loadSDIXptFromSRAM(std::string& dump) = 0;
  virtual void initHook() {}
  virtual void restoreHook() {}

  virtual void markAudioXptDirty() = 0;
  // Writes the SDI table; the trigger lane mask.
  virtual uint32_t updateSDIXpts() = 0;
  virtual void flushAudioXpt(bool force) = 0;
  virtual void applyAllAudioMux() {}
  virtual void updateEmbedderStatus() {}
  virtual void restoreAllAudioDelays() {}

  // ---- what the scanners and the start-up set-up use ----------------------
  enum class BoardScan { Signals, Audio, SignalMedic, LineSyncLock };
  // Every board's scan of that kind; nothing while `slotView` is clear.
  virtual void scanBoards(BoardScan, bool slotView, int notify) { (void)slotView, (void)notify; }
  // Every board's FPGA device version is 0 or `loaded`.
  virtual bool allBoardFpgaVersions(uint32_t loaded) const { (void)loaded; return true; }
  virtual void setMadiAuxOutputs(bool) {}
  virtual void applyLineSyncSettings() {}
  // The AUX audio-size list of the description from the boards' status.
  virtual void updateAuxCardPresence() {}
  // The hardware branch of the start-up set-up, after the description was
  // built: trigger settings from the description, audio transitions.
  virtual void setupFromHardware() {}
  // The file branch, whose board I/O sizes, channel words and trigger words
  // are the manager's: first the audio crosspoint words from the
  // description's transitions, then (after the trigger words) the trigger
  // settings, gearbox settings and test patterns.
  virtual void setupFromDescription() {}
  virtual void applyDescriptionSettings() {}
  // Both branches end here: framesync delays, per-board references and
  // framesync loss-of-signal settings.
  virtual void setupFramesync() {}

  // The frame's start-up routine; may keep running (waiting for IP boards)
  // until `stop` is set.
  virtual void startup(const std::atomic<bool>& stop) { (void)stop; }
  // Ends the start-up routine's waits, from another thread.
  virtual void stopStartup() {}
};

}  // namespace zorvix::router
