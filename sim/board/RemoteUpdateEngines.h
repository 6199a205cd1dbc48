#pragma once
// The board FPGAs' remote-update engines: block 2 of every (lane, device) is
// an engine's control block, block 3 its data port (a FIFO each way). The
// engine keeps the FPGA's configuration flash and the board's CPLD flash as
// files beside the board store ("flash.<lane>.<device>", "cpld.<lane>.
// <device>"; erased bytes read 0xFF, 64 KiB sectors, programming clears bits
// only), or in this process's memory when no folder is given.
//
// Control registers (word addresses) and what the engine does with them:
//   2 = 1   remote-update register (0) = value (4); register 6 of the update
//           registers set to 1 starts a reconfiguration from their register 3
//   1 = 1   reads remote-update register (0) into 3; 5 bit 0 pending meanwhile
//   9 = 1   erases flash sector (4), or CPLD sector (4) in programming mode
//   10 = 1  programs the write FIFO's words at word address (8)
//   11 = 1  fills the read FIFO with (7) words from word address (8); 5 reads
//           1 while it holds them
//   13 = 1  protection value (4) with mode (0)
//   14      status of the last erase or protect
//   18      FIFO status: bit 24 read FIFO empty, bit 8 write FIFO empty
//   20 = 1  empties the write FIFO; 27 = 1 / 28 = 1 CPLD programming mode on / off
//   6       bit 0 busy; 15 identity and 31 version are plain board words
//           that the fixture sets (version bits 0..15 = 0: first generation,
//           whose flash words travel byte-reversed)
// Every other word of block 2 is a plain board word.
//
// Scripted faults are board-store words of the engine's own block 2, so that
// a test in another process sets them while the link runs:
//   kBusyPolls      reads of register 6 that show busy after every command
//   kBusyReads      reads of register 6 still to show busy now (kForever: all)
//   kStuckAt        the nth command from now leaves the engine busy for good
//   kShortWriteAt   the nth data-port write from now is refused by the link
//   kFailStatus     what register 14 reads after an erase or protect
//   kNoData         when not 0, a read command never makes data ready
//   kPendingReads   reads of register 5 that show a register read pending
//   kStaleWords     words left in both FIFOs at the next register 18 read
//   kProtection     the last protection: mode << 8 | value (kept by the engine)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/board/BoardStore.h"
#include "sim/board/WordAddress.h"

namespace zorvix::sim {

struct RemoteUpdateWrite {
  uint32_t block;  // 2: a control register; 3: a data-port transfer
  uint32_t reg;    // the register (0 for the data port)
  uint32_t value;  // the value written, or the data-port transfer's word count
  bool operator==(const RemoteUpdateWrite& o) const {
    return block == o.block && reg == o.reg && value == o.value;
  }
};

class RemoteUpdateEngines {
 public:
  static constexpr uint32_t kControlBlock = 2;
  static constexpr uint32_t kDataBlock = 3;
  static constexpr uint32_t kSectorBytes = 0x10000;
  static constexpr uint32_t kFlashBytes = 0x4000000;
  static constexpr uint32_t kBusyPolls = 0xFFD0;
  static constexpr uint32_t kBusyReads = 0xFFD1;
  static constexpr uint32_t kStuckAt = 0xFFD2;
  static constexpr uint32_t kShortWriteAt = 0xFFD3;
  static constexpr uint32_t kFailStatus = 0xFFD4;
  static constexpr uint32_t kNoData = 0xFFD5;
  static constexpr uint32_t kPendingReads = 0xFFD6;
  static constexpr uint32_t kStaleWords = 0xFFD7;
  static constexpr uint32_t kProtection = 0xFFD8;
  static constexpr uint32_t kForever = 0xFFFFFFFFu;

  explicit RemoteUpdateEngines(std::string folder = {}) : folder_(std::move(folder)) {}

  static bool isEngine(const WordAddress& at) { return at.block == kControlBlock || at.block == kDataBlock; }

  // Before a write transfer: true when the link is to refuse it.
  bool refusesWrite(BoardStore& store, const WordAddress& first, uint32_t count);
  // A transfer's word written: true when the data port took it.
  bool write(BoardStore& store, const WordAddress& at, uint32_t value);
  // After a write transfer of `count` words from `first` was stored.
  void written(BoardStore& store, const WordAddress& first, uint32_t count);
  // A transfer's word read: true with `value` set when the engine answers it.
  bool read(BoardStore& store, const WordAddress& at, uint32_t* value);

  // Observation.
  std::vector<RemoteUpdateWrite> writes(uint32_t lane, uint32_t device) const;
  std::vector<uint32_t> reconfigurations(uint32_t lane, uint32_t device) const;
  uint32_t updateRegister(uint32_t lane, uint32_t device, uint32_t reg) const;
  bool cpldMode(uint32_t lane, uint32_t device) const;
  std::vector<uint8_t> flash(uint32_t lane, uint32_t device, uint32_t address, uint32_t count, bool cpld = false);

 private:
  struct Engine {
    std::vector<uint32_t> writeFifo, readFifo;
    std::map<uint32_t, uint32_t> updateRegs;
    std::vector<RemoteUpdateWrite> writes;
    std::vector<uint32_t> reconfigurations;
    bool cpld = false;
    uint32_t pendingReads = 0;
  };
  static uint64_t engineKey(const WordAddress& at) { return WordAddress{at.lane, at.device, 0, 0}.key(); }
  Engine& engine(const WordAddress& at) { return engines_[engineKey(at)]; }
  void controlWritten(BoardStore& store, const WordAddress& at, uint32_t value);
  void command(BoardStore& store, const WordAddress& at);
  bool countsDown(BoardStore& store, const WordAddress& at);
  bool firstGeneration(BoardStore& store, const WordAddress& at) const;
  void program(const WordAddress& at, bool cpld, uint32_t byteAddress, const std::vector<uint8_t>& bytes);
  void erase(const WordAddress& at, bool cpld, uint32_t byteAddress);
  std::string path(const WordAddress& at, bool cpld) const;

  std::string folder_;
  std::map<uint64_t, Engine> engines_;
  std::map<std::string, std::map<uint32_t, uint8_t>> memory_;  // by path, bytes not erased
};

}  // namespace zorvix::sim
