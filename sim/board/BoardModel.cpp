/*
 * Answers 32-bit reads and writes of a simulated register region and keeps one small state machine
 * per lane. Nothing runs in the background: handshakes, link-up and lock expiry are settled
 * against the simulated clock when a call touches the lane. Register accesses take mutex_ and go
 * through readLocked or writeLocked. A write of CMDB makes startCommand carry out the whole
 * transfer at once, between the lane's data window and the store or an engine, and the controller
 * sees it finish only through later reads of STAT. CMDA and the words to send must therefore be in
 * place before CMDB is written.
 */
#include "sim/board/BoardModel.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "sim/board/SwitchModel.h"

namespace zorvix::sim {

namespace {
// Byte offsets in the region. Each lane has 32 bytes of registers from here, so 22 lanes end at
// 0x42C0, and their data windows run from 0x20000 to 0x4C000.
constexpr uint32_t kLaneRegsBase = 0x4000;
constexpr uint32_t kLaneDataBase = 0x20000;
constexpr uint32_t kLaneDataBytes = 0x2000;
// Splits a lane's window into halves of 1024 words: words to write lie from byte 0, words read are
// delivered from byte 0x1000.
constexpr uint32_t kReadArea = 0x1000;
constexpr uint32_t kAreaWords = 1024;
constexpr uint32_t kStatLinkDown = 0x20000;

// Word indexes inside a lane's 32 bytes. Words 6 and 7 have no name and act as plain storage.
enum Reg : uint32_t { CTRL = 0, RST = 1, STAT = 2, LOCK = 3, CMDA = 4, CMDB = 5 };
}  // namespace

// ddr_ is declared before remoteUpdate_ and so copies ddrFolder before it is moved from. Members
// are initialised in the order of declaration, so swapping the two fields would break this.
BoardModel::BoardModel(const FrameDescription& frame, std::unique_ptr<BoardStore> store, std::string ddrFolder)
    : frame_(frame), ddr_(ddrFolder), remoteUpdate_(std::move(ddrFolder)), store_(store ? std::move(store) : std::make_unique<BoardStore>()),
      master_(kLaneRegsBase / 4) {
  for (auto& d : data_) d.resize(kLaneDataBytes / 4);
  // Frame code 3 with revision 0x0102 gives 0x00030102. Only the low four bits of the code are
  // kept.
  master_[0] = (frame_.frameCode & 0xF) << 16 | (frame_.plRevision & 0xFFFF);
  master_[14] = frame_.activeLanes;
  master_[15] = frame_.presentLanes;
  // The frame's words replace what an opened store already holds. They go in before the defaults,
  // which fill only words not yet written. A word without room is logged and construction goes on.
  for (const auto& [at, value] : frame_.words)
    if (!store_->write(at, value))
      zlog(LOG_ERR, "board store: no room for lane %u device %u block %u address %u", at.lane, at.device, at.block,
           at.address);
  // Lane 0 is always included. Another lane counts when its word at device 0, block 0, address 0
  // has a nonzero upper half. The frame's own list is searched, so a word found only in the store
  // adds no lane.
  std::vector<uint32_t> fpgaLanes{0};
  for (const auto& [at, value] : frame_.words)
    if (at.lane > 0 && at.device == 0 && at.block == 0 && at.address == 0 && value >> 16 != 0)
      fpgaLanes.push_back(at.lane);
  for (const uint32_t lane : fpgaLanes) {
    for (uint32_t device = 0; device < (lane == 0 ? 1u : 3u); ++device) {
      writeDefault({lane, device, 2, 15}, kLoadedVersionWord);
      writeDefault({lane, device, 0, 3}, kNormalTemperature);
    }
  }
  XptBridge::writeDefaults(*store_);
}

// Asks whether the word was ever written, not whether it is nonzero, so a 0 set on purpose
// survives.
void BoardModel::writeDefault(const WordAddress& at, uint32_t value) {
  if (store_->contains(at)) return;
  if (!store_->write(at, value))
    zlog(LOG_ERR, "board store: no room for lane %u device %u block %u address %u", at.lane, at.device, at.block,
         at.address);
}

// Words of the table that were never written are skipped, which leaves the applied word from an
// earlier go command standing.
void BoardModel::applySdiTable() {
  for (uint32_t address = 0; address < kSdiTableWords; ++address) {
    const WordAddress table{0, 0, kSdiTableBlock, address};
    if (store_->contains(table)) store_->write({0, 0, kAppliedSdiTable, address}, store_->read(table));
  }
}

void BoardModel::setFailingReads(BoardStore& store, const WordAddress& at, uint32_t reads) {
  // The count is cleared first and set last, so a model in another process never pairs the old
  // count with a half-changed place or address.
  store.write(kFailingReads, 0);
  // Lane 3, device 1, block 150 packs to 0x31096, the same form failsRead builds from a transfer's
  // first word.
  store.write(kFailingReadPlace, at.lane << 16 | at.device << 12 | at.block);
  store.write(kFailingReadAddress, at.address + 1);
  store.write(kFailingReads, reads);
}

void BoardModel::setStatusRegister(BoardStore& store, uint32_t lane, uint32_t device, uint32_t offset, uint32_t value) {
  for (uint32_t s = 0; s < 4; ++s) store.write({lane, device, 4, offset + s}, value);
}

// Changes one half of a word and keeps the other. Input level k = 5 lands in block 305, address 2,
// bits 16 to 31.
void BoardModel::setAudioLevel(BoardStore& store, bool output, uint32_t k, uint16_t level) {
  const WordAddress at{0, 0, output ? 313u : 305u, k / 2};
  const uint32_t shift = (k % 2) * 16;
  store.write(at, (store.read(at) & ~(0xFFFFu << shift)) | uint32_t(level) << shift);
}

// Uses up a scripted failure only when the transfer covers the word, so other reads leave the
// count alone. It must be asked once per transfer, because a hit changes the store.
bool BoardModel::failsRead(const WordAddress& first, uint32_t count) {
  const uint32_t left = store_->read(kFailingReads);
  const uint32_t address = store_->read(kFailingReadAddress);
  if (left == 0 || address == 0) return false;
  const uint32_t place = store_->read(kFailingReadPlace);
  if (place != (first.lane << 16 | first.device << 12 | first.block)) return false;
  const uint32_t target = address - 1;
  // The second case handles a run that wraps past address 0xFFFF. Four words from 0xFFFE cover
  // 0xFFFE, 0xFFFF, 0 and 1: for target 1 the sum 0x10002 exceeds 0x10000 and 1 is below 2, so it
  // is a hit, while target 2 is not.
  const bool covered = target >= first.address ? target - first.address < count
                                               : first.address + count > 0x10000 && target < first.address + count - 0x10000;
  if (!covered) return false;
  if (left != kBusyForever) store_->write(kFailingReads, left - 1);
  return true;
}

// The frame file is parsed before the store is opened, so a bad frame file neither creates nor
// changes the store file.
std::unique_ptr<BoardModel> BoardModel::fromFrameFile(std::string* error) {
  const std::string path = rootedPath(kFrameFilePath);
  std::ifstream in(path);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  FrameDescription frame;
  std::string why;
  if (!parseFrameFile(text.str(), frame, &why)) {
    if (error) *error = path + ": " + why;
    return nullptr;
  }
  auto store = std::make_unique<BoardStore>();
  if (!store->open(rootedPath(kBoardStorePath), error)) return nullptr;
  const std::string storePath = rootedPath(kBoardStorePath);
  return std::make_unique<BoardModel>(frame, std::move(store), storePath.substr(0, storePath.rfind('/')));
}

// linkUpAt starts at 0, so a fresh lane is up at once unless a fault is set.
bool BoardModel::linkDown(const Lane& l) const {
  return l.linkDownFault || l.resetting || clock_.nowNs() < l.linkUpAt;
}


// Ends another master's hold when its time has passed. Code that needs the current holder must
// call this, since l.holder alone may be out of date.
LockHolder BoardModel::holderNow(Lane& l) {
  if (l.holder == LockHolder::OtherMaster && clock_.nowNs() >= l.otherUntil) l.holder = LockHolder::None;
  return l.holder;
}

// Both brings the handshake up to date and builds the status bits, so writeLocked calls it for the
// first effect alone.
uint32_t BoardModel::rstValue(Lane& l) {
  const uint64_t now = clock_.nowNs();
  // At most one step is taken per call: AckPending becomes Acked, and only a write of 3 leads on
  // from there. A stuck handshake stays in its present state.
  if (!l.handshakeStuck && now >= l.handshakeAt) {
    if (l.handshake == Handshake::AckPending) l.handshake = Handshake::Acked;
    if (l.handshake == Handshake::ReleasePending) l.handshake = Handshake::Idle;
  }
  uint32_t v = 0;
  switch (l.handshake) {
    case Handshake::Idle: break;
    case Handshake::AckPending: v = 0x4; break;
    case Handshake::Acked:
    case Handshake::ReleasePending: v = 0xC; break;
  }
  if (!linkDown(l)) v |= 0x10;
  return v;
}

// The trigger's busy bit comes from the counter and never from the stored word. With a count of 2,
// two reads show bit 31 set and the third shows it clear.
uint32_t BoardModel::readForTransfer(const WordAddress& at) {
  uint32_t value = store_->read(at);
  if (!(at == kTriggerRegister)) return value;
  const uint32_t busy = store_->read(kTriggerBusyReads);
  if (busy == 0) return value & ~kTriggerBusyBit;
  if (busy != kBusyForever) store_->write(kTriggerBusyReads, busy - 1);
  return value | kTriggerBusyBit;
}

// Runs under mutex_ and finishes the data movement before returning. What remains open is only the
// status, which readLocked delivers after completeAfter reads of STAT.
void BoardModel::startCommand(uint32_t n, Lane& l) {
  const uint32_t a = l.regs[CMDA];
  const uint32_t b = l.regs[CMDB];
  // Recorded before the link check, so commands sent to a dead link show up in lastCommand and
  // commandsStarted too.
  l.last = LaneCommand{true, a, b};
  ++l.commands;
  if (linkDown(l)) return;  // a dead link answers nothing
  const uint32_t device = (a >> 24) & 0xF;
  // The block number is split: its low 8 bits are bits 16 to 23 and its high 4 bits are bits 28 to
  // 31. CMDA 0x12960201 means device 2, block 0x196, address 0x0201.
  const uint32_t block = ((a >> 16) & 0xFF) | ((a >> 28) & 0xF) << 8;
  const uint32_t address = a & 0xFFFF;
  // The field holds the count less one, so 0 means one word and 0x80003000 writes four. It can ask
  // for 4096 words, hence the cut to the 1024 that fit half a window.
  const uint32_t count = std::min(((b >> 12) & 0xFFF) + 1, kAreaWords);
  const bool write = (b & 0x80000000u) != 0;
  std::vector<uint32_t>& area = data_[n];
  const WordAddress first{n, device, block, address};
  // A refused write or scripted read failure moves no words, and the read area keeps its old
  // contents. The controller learns of it only from STAT.
  if (write ? remoteUpdate_.refusesWrite(*store_, first, count) : failsRead(first, count)) {
    l.pending = l.completeAfter != 0;
    l.readsLeft = l.completeAfter;
    l.failing = true;
    return;
  }
  uint32_t dropped = 0;
  // A read of a block no engine answers (nor the trigger's) is the store's
  // words as they stand: read as one run.
  const bool plainRead = !write && !ddr_.mayRead(first) && !XptBridge::isBridge(first) &&
                         !ReconfigEngines::isEngine(first) && !RemoteUpdateEngines::isEngine(first) &&
                         !SwitchModel::mayRead(first) &&
                         !(first.lane == kTriggerRegister.lane && first.device == kTriggerRegister.device &&
                           first.block == kTriggerRegister.block);
  // Fills the whole read area at once; run then equals count and the loop below has nothing left
  // to do.
  if (plainRead) store_->readRun(first, count, area.data() + kReadArea / 4);
  // A pixel transfer's words go to the DDR file in runs, not one write each.
  const uint32_t run = write ? ddr_.writeRun(first, area.data(), count) : plainRead ? count : 0;
  // run is the number of leading words already handled, so the loop takes up the rest one by one.
  for (uint32_t i = run; i < count; ++i) {
    // Addresses wrap inside the block, in step with the wrap in failsRead.
    const WordAddress at{n, device, block, (address + i) & 0xFFFF};
    uint32_t engineWord = 0;
    if (!write) {
      // The first engine that claims the word answers and the later ones are not asked. A word
      // nobody claims comes from the store.
      const bool engine = ddr_.read(*store_, at, &engineWord) || XptBridge::read(*store_, at, &engineWord) ||
                          reconfig_.read(*store_, at, &engineWord) || remoteUpdate_.read(*store_, at, &engineWord) ||
                          SwitchModel::read(*store_, at, &engineWord);
      area[kReadArea / 4 + i] = engine ? engineWord : readForTransfer(at);
    } else if (ddr_.write(*store_, at, area[i]) || remoteUpdate_.write(*store_, at, area[i])) {
      continue;
    } else if (SwitchModel::write(*store_, at, area[i])) {
      continue;
    } else if (!store_->write(at, area[i])) {
      // Later words are still tried and the transfer completes as usual; the loss appears only in
      // one log line.
      ++dropped;
    } else if (count == 1) {
      XptBridge::written(*store_, at);  // the bridge's command comes alone, never inside a table write
    }
  }
  // Needs a single-word write, and the table is copied as it stands now, so its words must have
  // been written by earlier commands.
  if (write && count == 1 && first == kGoRegister && area[0] != 0) applySdiTable();
  if (write) reconfig_.written(*store_, WordAddress{n, device, block, address}, count);
  if (write) remoteUpdate_.written(*store_, first, count);
  if (dropped)
    zlog(LOG_ERR, "board store: no room for %u of %u words written to lane %u device %u block %u address %u", dropped,
         count, n, device, block, address);
  // With completeAfter 0 nothing becomes pending and STAT never shows a completion.
  l.pending = l.completeAfter != 0;
  l.failing = false;
  l.readsLeft = l.completeAfter;
}

uint32_t BoardModel::read32(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  return readLocked(offset);
}

// One lock covers the burst, so no other thread's access falls between its words. Words that cover
// STAT or LOCK have the same side effects as single reads.
void BoardModel::readBurst(uint32_t offset, uint32_t* words, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) words[i] = readLocked(offset + 4 * i);
}

// Reading is not passive here: STAT counts a pending transfer down and LOCK may take the lock.
// Offsets are rounded down to a whole word, and those outside the region read as all ones.
uint32_t BoardModel::readLocked(uint32_t offset) {
  offset &= ~3u;
  if (offset >= kRegionBytes) return 0xFFFFFFFF;
  if (offset >= kLaneRegsBase && offset < kLaneRegsBase + 32 * kLanes) {
    // Offset 0x4048 is 72 bytes in: 72 / 32 gives lane 2, and the remaining 8 bytes give word 2,
    // STAT.
    const uint32_t n = (offset - kLaneRegsBase) / 32;
    const uint32_t reg = (offset - kLaneRegsBase) % 32 / 4;
    Lane& l = lanes_[n];
    switch (reg) {
      case RST: return rstValue(l);
      case STAT:
        // readsLeft is at least 1 while pending, so the decrement cannot wrap. With completeAfter
        // 3, two reads show the old value and the third adds the status, which stays until STAT is
        // written.
        if (l.pending && --l.readsLeft == 0) {
          l.pending = false;
          l.stat |= l.failing ? kFailedReadStatus : l.completionStatus;
          l.failing = false;
        }
        return l.stat | (linkDown(l) ? kStatLinkDown : 0);
      case LOCK:
        // A lane the switch model calls busy looks held by another master, and its real holder is
        // left untouched.
        if (SwitchModel::laneBusy(*store_, n)) return kOtherMasterLockValue;
        switch (holderNow(l)) {
          // The read that returns 0 is the one that takes the lock; the next read already returns
          // kControllerLockValue.
          case LockHolder::None: l.holder = LockHolder::Controller; return 0;
          case LockHolder::Controller: return kControllerLockValue;
          case LockHolder::OtherMaster: return kOtherMasterLockValue;
        }
        return 0;
      default: return l.regs[reg];
    }
  }
  const uint32_t* w = plainWord(offset);
  if (w) return *w;
  auto it = other_.find(offset);
  return it == other_.end() ? 0 : it->second;
}

// Gives the storage behind an offset for both reading and writing, or null for lane registers and
// for offsets kept in other_. Offset 0x23004 is lane 1, word 1025, the second word of its read
// area.
uint32_t* BoardModel::plainWord(uint32_t offset) {
  if (offset < kLaneRegsBase) return &master_[offset / 4];
  if (offset >= kLaneDataBase && offset < kLaneDataBase + kLaneDataBytes * kLanes)
    return &data_[(offset - kLaneDataBase) / kLaneDataBytes][(offset - kLaneDataBase) % kLaneDataBytes / 4];
  return nullptr;
}

void BoardModel::write32(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeLocked(offset, value);
}

// Words are stored in rising order, so a burst over CMDA and CMDB has CMDA in place when the
// command starts.
void BoardModel::writeBurst(uint32_t offset, const uint32_t* words, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < count; ++i) writeLocked(offset + 4 * i, words[i]);
}

void BoardModel::writeLocked(uint32_t offset, uint32_t value) {
  offset &= ~3u;
  if (offset >= kRegionBytes) return;
  if (offset < kLaneRegsBase || offset >= kLaneRegsBase + 32 * kLanes) {
    if (offset >= kLaneDataBase && offset < kLaneDataBase + kLaneDataBytes * kLanes)
      ++lanes_[(offset - kLaneDataBase) / kLaneDataBytes].writes;
    if (uint32_t* w = plainWord(offset))
      *w = value;
    else
      other_[offset] = value;
    return;
  }
  const uint32_t n = (offset - kLaneRegsBase) / 32;
  const uint32_t reg = (offset - kLaneRegsBase) % 32 / 4;
  Lane& l = lanes_[n];
  ++l.writes;
  const uint64_t now = clock_.nowNs();
  switch (reg) {
    case STAT:
      // The value replaces the status as a whole. A pending transfer is not cancelled and still
      // adds its status later.
      l.stat = value;
      break;
    // Only the low 24 bits are looked at, and any other value is ignored, because the lock is
    // taken by reading.
    case LOCK:
      // The hardware frees the lock on any write of 0, whoever holds it.
      if ((value & 0xFFFFFF) == 0) l.holder = LockHolder::None;
      break;
    case RST:
      l.rstWrites.push_back(value);
      l.regs[RST] = value;
      // Without this, a 3 written after the delay but with no read of RST in between would still
      // find AckPending and start the handshake over.
      rstValue(l);  // settle the handshake up to now
      if (value == 0) {
        l.resetting = false;
        l.linkUpAt = now + kLinkUpNs;
        l.handshake = Handshake::Idle;
      } else if (value == 3 && l.handshake == Handshake::Acked) {
        // The link stays down through the release; only a later write of 0 ends the reset.
        l.handshake = Handshake::ReleasePending;
        l.handshakeAt = now + kHandshakeNs;
      } else {
        // A 3 that comes before the acknowledgement also lands here and restarts the handshake. A
        // value with bit 0 clear, such as 2, takes the link down but leaves the handshake as it
        // is.
        l.resetting = true;
        if (value & 1) {
          l.handshake = Handshake::AckPending;
          l.handshakeAt = now + kHandshakeNs;
        }
      }
      break;
    case CMDB:
      // Stored first, because startCommand reads both command words from regs.
      l.regs[CMDB] = value;
      startCommand(n, l);
      break;
    default:
      l.regs[reg] = value;
  }
}

void BoardModel::refuseRegionRequests(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseRequests_ = count;
}

bool BoardModel::requestRegion() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Scripted refusals are used up first, even while the region is already claimed.
  if (refuseRequests_ > 0) {
    --refuseRequests_;
    return false;
  }
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

void BoardModel::releaseRegion() {
  std::lock_guard<std::mutex> lock(mutex_);
  claimed_ = false;
  ++releases_;
}

int BoardModel::regionReleases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return releases_;
}

bool BoardModel::regionClaimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_;
}

void BoardModel::setMasterWord(uint32_t n, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n < kLaneRegsBase / 4) master_[n] = value;
}

void BoardModel::setLinkDown(uint32_t lane, bool down) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lane numbers wrap so that the index stays in range: 22 means lane 0.
  lanes_[lane % kLanes].linkDownFault = down;
}

// A transfer already pending keeps its count of reads, but takes the new status, which is looked
// up at completion.
void BoardModel::setCompletion(uint32_t lane, uint32_t afterReads, uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  lanes_[lane % kLanes].completeAfter = afterReads;
  lanes_[lane % kLanes].completionStatus = status;
}

void BoardModel::holdLock(uint32_t lane, uint64_t ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  Lane& l = lanes_[lane % kLanes];
  // Takes the lock even from the controller. An end time that would overflow becomes kForever.
  l.holder = LockHolder::OtherMaster;
  const uint64_t now = clock_.nowNs();
  l.otherUntil = ns == kForever || now + ns < now ? kForever : now + ns;
}

void BoardModel::setHandshakeTimeout(uint32_t lane, bool stuck) {
  std::lock_guard<std::mutex> lock(mutex_);
  lanes_[lane % kLanes].handshakeStuck = stuck;
}

// Drops an expired hold but, unlike a read of LOCK, never takes the lock.
LockHolder BoardModel::lockHolder(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return holderNow(lanes_[lane % kLanes]);
}

// Shows the status without counting a pending transfer down.
uint32_t BoardModel::stat(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Lane& l = lanes_[lane % kLanes];
  return l.stat | (linkDown(l) ? kStatLinkDown : 0);
}

uint32_t BoardModel::laneWrites(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[lane % kLanes].writes;
}

LaneCommand BoardModel::lastCommand(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[lane % kLanes].last;
}

std::vector<uint32_t> BoardModel::rstWrites(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[lane % kLanes].rstWrites;
}

uint32_t BoardModel::commandsStarted(uint32_t lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[lane % kLanes].commands;
}

// RST gives the last mode written, not the handshake bits. STAT and LOCK give 0, as their state is
// kept outside regs.
uint32_t BoardModel::laneRegister(uint32_t lane, uint32_t wordIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanes_[lane % kLanes].regs[wordIndex % 8];
}

std::vector<RemoteUpdateWrite> BoardModel::remoteUpdateWrites(uint32_t lane, uint32_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteUpdate_.writes(lane, device);
}

std::vector<uint32_t> BoardModel::remoteUpdateReconfigurations(uint32_t lane, uint32_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteUpdate_.reconfigurations(lane, device);
}

std::vector<uint8_t> BoardModel::remoteUpdateFlash(uint32_t lane, uint32_t device, uint32_t address, uint32_t count,
                                                   bool cpld) {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteUpdate_.flash(lane, device, address, count, cpld);
}

}  // namespace zorvix::sim
