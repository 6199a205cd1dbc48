#pragma once
// The frame's boards as the link's register region shows them: master words,
// and per lane the CTRL/RST/STAT/lock/command registers and the 8 KiB data
// window. A transfer started by writing command B moves words between the
// lane's data window and the board store. Every timed behaviour runs on the
// simulated clock. Faults are injected per lane.
//
// Lane registers behave as the hardware does:
//   lock   a read returns 0 and takes the lock when it is free, otherwise the
//          holder's value; writing 0 frees it.
//   STAT   link-down bit 0x20000 while the link is down; after command B the
//          Nth read of STAT shows the completion status (return count 1 in
//          bits 8-13 unless set otherwise); writing 0 clears it.
//   RST    a mode with bit 0 starts the host handshake: bit 2 reads 1 and
//          bit 3 follows after the handshake delay; writing 3 then clears
//          both after the delay. While a reset is written the link is down;
//          writing 0 brings it up after the link-up delay. Bit 4 reads 1 when
//          the link is up.
// A go command (a word other than 0 written to lane 0, device 0, block 9,
// address 0) applies the SDI crosspoint table as the frame FPGA would: the
// words of block 150 from address 0 (kSdiTableWords) are copied to the
// applied table, block kAppliedSdiTable, where a test reads what is on air.
// The frame FPGA's trigger register (lane 0, device 0, block 150, address
// 513) reads with its busy bit 31 set while the store's busy-reads word
// (kTriggerBusyReads) is not 0: each such read counts it down, and
// kBusyForever keeps the bit set. The word lives in the store so that a test
// in another process sets it while the link runs.
// A frame whose FPGAs are loaded and running: the frame FPGA (lane 0) and
// every device 0-2 of every board named by an identification word answer
// the version word (device, block 2, address 15) with version 0xAAAA and the
// temperature word (device, block 0, address 3) with 40 degrees, unless the
// frame file or the store already holds that word.
// Scripted read failures: while the store's failing-reads words
// (setFailingReads) name a word, a read transfer that covers it completes
// with an error status instead of data, for a count of transfers or for good.
// The multiviewer FPGAs' DDR windows and calibration are played by
// DdrEngines, the crosspoint chips' SPI bridge by XptBridge, the
// transceivers' reconfiguration engines by ReconfigEngines, the remote-update
// engines (blocks 2 and 3) by RemoteUpdateEngines, the Ethernet switch behind
// lane 15's CPLD bridge by SwitchModel; each keeps its
// scripted-fault words in the store (see there). Status blocks (block 4) and
// the frame FPGA's audio levels (blocks 305 and 313) are plain board words
// that tests fill (setStatusRegister, setAudioLevel).
// All members may be called from any thread.
#include <cstdint>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/BoardStore.h"
#include "sim/board/DdrEngines.h"
#include "sim/board/FrameFile.h"
#include "sim/board/ReconfigEngines.h"
#include "sim/board/RemoteUpdateEngines.h"
#include "sim/board/XptBridge.h"
#include "sim/board/SimClock.h"

namespace zorvix::sim {

enum class LockHolder { None, Controller, OtherMaster };

struct LaneCommand {
  bool valid = false;
  uint32_t a = 0;
  uint32_t b = 0;
};

class BoardModel {
 public:
  static constexpr uint32_t kRegionBytes = 0x80000;
  static constexpr uint32_t kLanes = 22;
  static constexpr uint32_t kControllerLockValue = 0x000C01;
  static constexpr uint32_t kOtherMasterLockValue = 0x000B01;
  static constexpr uint64_t kForever = ~uint64_t(0);
  static constexpr WordAddress kTriggerRegister{0, 0, 150, 513};
  static constexpr WordAddress kGoRegister{0, 0, 9, 0};
  static constexpr uint32_t kSdiTableBlock = 150;
  static constexpr uint32_t kSdiTableWords = 512;
  static constexpr uint32_t kAppliedSdiTable = 0xC96;
  static constexpr WordAddress kTriggerBusyReads{0, 0, 150, 0xFFF0};
  static constexpr uint32_t kTriggerBusyBit = 0x80000000u;
  static constexpr uint32_t kBusyForever = 0xFFFFFFFFu;
  static constexpr uint32_t kLoadedVersionWord = 0xAAAA0000u;
  static constexpr uint32_t kNormalTemperature = 40;
  // The failing word's lane << 16 | device << 12 | block, its address + 1
  // (0: none), and the transfers left to fail (kBusyForever: all).
  static constexpr WordAddress kFailingReadPlace{0, 0, 150, 0xFFF1};
  static constexpr WordAddress kFailingReadAddress{0, 0, 150, 0xFFF2};
  static constexpr WordAddress kFailingReads{0, 0, 150, 0xFFF3};
  // The completion status of a failed read: a short return, which the link
  // reports as an error without resetting the lane.
  static constexpr uint32_t kFailedReadStatus = 0x10100;

  // The next `reads` reads of the trigger register show it busy (kBusyForever: all).
  static void setTriggerBusyReads(BoardStore& store, uint32_t reads) { store.write(kTriggerBusyReads, reads); }
  // The next `reads` read transfers covering `at` fail (kBusyForever: all; 0 ends it).
  static void setFailingReads(BoardStore& store, const WordAddress& at, uint32_t reads);
  // Word `address` of the SDI table the last go command applied (0 before any).
  static uint32_t appliedSdiWord(const BoardStore& store, uint32_t address) {
    return store.read({0, 0, kAppliedSdiTable, address});
  }
  // A status register of an FPGA's status block as the hardware delivers it:
  // four equal samples from word `offset` of block 4.
  static void setStatusRegister(BoardStore& store, uint32_t lane, uint32_t device, uint32_t offset, uint32_t value);
  // The frame FPGA's audio level k (16 bits; inputs in block 305, outputs in
  // block 313, two levels a word, the even one in the low half).
  static void setAudioLevel(BoardStore& store, bool output, uint32_t k, uint16_t level);

  // Boards of `frame`, their words in `store` (null: a store in this process's memory).
  // The frame's words are written into the store.
  explicit BoardModel(const FrameDescription& frame = FrameDescription(), std::unique_ptr<BoardStore> store = nullptr,
                      std::string ddrFolder = {});
  // Reads kFrameFilePath under the path root and opens kBoardStorePath there,
  // the DDR files beside it; null with `error` set when either fails.
  static std::unique_ptr<BoardModel> fromFrameFile(std::string* error);

  const FrameDescription& frame() const { return frame_; }
  SimClock& clock() { return clock_; }
  BoardStore& store() { return *store_; }

  // The region, as the controller sees it (offsets are byte offsets, inside the region).
  uint32_t read32(uint32_t offset);
  void write32(uint32_t offset, uint32_t value);
  // `count` consecutive words from `offset`, as that many write32 calls.
  void writeBurst(uint32_t offset, const uint32_t* words, uint32_t count);
  // `count` consecutive words from `offset`, as that many read32 calls.
  void readBurst(uint32_t offset, uint32_t* words, uint32_t count);
  // Region claims: the next `count` requests are refused, as when another driver holds it.
  void refuseRegionRequests(int count);
  bool requestRegion();
  void releaseRegion();
  bool regionClaimed() const;
  int regionReleases() const;  // releases seen, held or not

  void setMasterWord(uint32_t n, uint32_t value);

  // Faults.
  void setLinkDown(uint32_t lane, bool down);
  // The `afterReads`th read of STAT after command B completes (0: never) with `status`.
  void setCompletion(uint32_t lane, uint32_t afterReads, uint32_t status = 0x100);
  // Another bus master holds the lane's lock for `ns` of simulated time (kForever: for good).
  void holdLock(uint32_t lane, uint64_t ns);
  // The host handshake's bits never answer.
  void setHandshakeTimeout(uint32_t lane, bool stuck);

  // Observation, without side effects.
  LockHolder lockHolder(uint32_t lane);
  uint32_t stat(uint32_t lane);
  uint32_t laneWrites(uint32_t lane);  // writes to the lane's registers and data window
  LaneCommand lastCommand(uint32_t lane);
  std::vector<uint32_t> rstWrites(uint32_t lane);
  uint32_t commandsStarted(uint32_t lane);
  uint32_t laneRegister(uint32_t lane, uint32_t wordIndex);
  // The remote-update engine of (lane, device): its register writes in
  // order, and its flash (RemoteUpdateEngines).
  std::vector<RemoteUpdateWrite> remoteUpdateWrites(uint32_t lane, uint32_t device);
  std::vector<uint32_t> remoteUpdateReconfigurations(uint32_t lane, uint32_t device);
  std::vector<uint8_t> remoteUpdateFlash(uint32_t lane, uint32_t device, uint32_t address, uint32_t count,
                                         bool cpld = false);

 private:
  enum class Handshake { Idle, AckPending, Acked, ReleasePending };
  struct Lane {
    uint32_t regs[8] = {};
    uint32_t stat = 0;
    bool pending = false;
    bool failing = false;  // the pending transfer completes with kFailedReadStatus
    uint32_t readsLeft = 0;
    uint32_t completeAfter = 1;
    uint32_t completionStatus = 0x100;
    LockHolder holder = LockHolder::None;
    uint64_t otherUntil = 0;
    bool linkDownFault = false;
    bool resetting = false;
    uint64_t linkUpAt = 0;
    Handshake handshake = Handshake::Idle;
    uint64_t handshakeAt = 0;
    bool handshakeStuck = false;
    uint32_t writes = 0;
    uint32_t commands = 0;
    LaneCommand last;
    std::vector<uint32_t> rstWrites;
  };

  bool linkDown(const Lane& l) const;
  uint32_t rstValue(Lane& l);
  LockHolder holderNow(Lane& l);
  void startCommand(uint32_t n, Lane& l);
  void writeLocked(uint32_t offset, uint32_t value);  // under mutex_
  uint32_t readLocked(uint32_t offset);               // under mutex_
  uint32_t* plainWord(uint32_t offset);
  uint32_t readForTransfer(const WordAddress& at);
  // True (and one failure counted) when a read of `count` words from `first` is to fail.
  bool failsRead(const WordAddress& first, uint32_t count);
  void writeDefault(const WordAddress& at, uint32_t value);
  void applySdiTable();

  static constexpr uint64_t kHandshakeNs = 100'000;
  static constexpr uint64_t kLinkUpNs = 200'000;

  FrameDescription frame_;
  SimClock clock_;
  DdrEngines ddr_;
  ReconfigEngines reconfig_;
  RemoteUpdateEngines remoteUpdate_;
  std::unique_ptr<BoardStore> store_;
  mutable std::mutex mutex_;
  // The region's plain memory: the master words below the lane registers,
  // each lane's data window, and whatever else is written elsewhere.
  std::vector<uint32_t> master_;
  std::vector<uint32_t> data_[kLanes];
  std::unordered_map<uint32_t, uint32_t> other_;
  Lane lanes_[kLanes];
  int refuseRequests_ = 0;
  bool claimed_ = false;
  int releases_ = 0;
};

}  // namespace zorvix::sim
