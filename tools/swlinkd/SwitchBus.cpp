/*
 * Reaches the registers of an Ethernet switch and its PHYs in layers, each built on the one below.
 * qsliWrite and qsliRead move words over a link lane and retry while it is busy; cpldWrite and
 * cpldRead use them to step through a bridge's ready, status and data registers; mvphyWrite and
 * mvphyRead issue PHY commands through two registers behind that bridge. open() has to succeed
 * before any transfer, since it starts both lanes.
 */
#include "tools/swlinkd/SwitchBus.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace swlinkd {

using zorvix::zlog;

namespace {

constexpr int kLinkBusy = -16;
constexpr uint32_t kMaxReadWords = 1024;
constexpr uint32_t kPhyBusyBit = 0x8000;
// Both commands already contain kPhyBusyBit, the bit mvphyWaitReady waits to see cleared.
constexpr uint32_t kPhyWriteCommand = 0x9400;
constexpr uint32_t kPhyReadCommand = 0x9800;

}  // namespace

// Packs two device ranges into consecutive blocks of 32: 0x10 to 0x16 take 32 to 255, and 0x1B to
// 0x1D take 256 to 351. Device 0x1C, register 0x18 gives 9 * 32 + 24 = 312. A reg above 31 would
// run into the next device's block. Any other device yields the bare register number.
uint32_t bridgeIndex(int device, int reg) {
  if (device >= 0x10 && device <= 0x16) return uint32_t((device - 15) * 32 + reg);
  if (device >= 0x1B && device <= 0x1D) return uint32_t((device - 19) * 32 + reg);
  return uint32_t(reg);
}

int SwitchBus::open() {
  if (!ctx_) return -3;
  const int r = qsliusr_open_interface(ctx_, "/dev/zorvix_module");
  if (r != 0) {
    fprintf(stderr, "cant open QSLI BUS r=%d\n", r);
    return -1;
  }
  for (int lane : {kModeLane, kBridgeLane}) {
    const int rv = qlsiusr_link_initialize(ctx_, lane);
    if (rv != 0) {
      fprintf(stderr, "Can't start QSLI Lane %d r=%d\n", lane, rv);
      return -2;
    }
  }
  return 0;
}

void SwitchBus::release() {
  if (!ctx_) return;
  fprintf(stderr, "Releasing QSLI handles\n");
  qsliusr_close_interface(ctx_);
}

int SwitchBus::qsliWrite(int lane, int dev, int blk, uint32_t addr, const uint32_t* words, uint32_t count) {
  if (count == 0) return 0;
  // The link call gets a copy, so the caller's const words are never handed to it.
  std::vector<uint32_t> buffer(words, words + count);
  for (int i = 0; i < kBusyTries; ++i) {
    const int r = qlsiusr_link_write(ctx_, lane, dev, blk, addr, buffer.data(), count);
    if (r == 0) return 0;
    if (r != kLinkBusy) {
      fprintf(stderr, "qsliWrite: write failure (%d)\n", r);
      return -1;
    }
    usleep(1);
  }
  fprintf(stderr, "qsliWrite: write busy (%d)\n", 1);
  return -1;
}

int SwitchBus::qsliRead(int lane, int dev, int blk, uint32_t addr, uint32_t* dest, uint32_t count) {
  if (count > kMaxReadWords) {
    fprintf(stderr, "qsliRead: read failure (%d)\n", -22);
    return -1;
  }
  // Tries land here first, and dest is filled only after a success. The count check above keeps
  // the transfer within this array.
  uint32_t buffer[kMaxReadWords];
  for (int i = 0; i < kBusyTries; ++i) {
    const int r = qlsiusr_link_read(ctx_, lane, dev, blk, addr, buffer, count);
    if (r == 0) {
      std::memcpy(dest, buffer, count * sizeof(uint32_t));
      return 0;
    }
    if (r != kLinkBusy) {
      fprintf(stderr, "qsliRead: read failure (%d)\n", r);
      return -1;
    }
    usleep(1);
  }
  fprintf(stderr, "qsliRead: read busy (%d): lane %d dev %d blk %d addr 0x%x size %d\n", 1, lane, dev, blk, addr,
          int(count));
  return -1;
}

uint32_t SwitchBus::cpldWaitReady() {
  uint32_t ready = 0;
  for (int i = 0; i < kReadyPolls && ready == 0; ++i) {
    // A link that refuses the read will refuse the next 999 as well.
    if (qsliRead(kBridgeLane, 0, kBridgeBlock, kBridgeReady, &ready, 1) != 0) return 0;
  }
  return ready;
}

int SwitchBus::cpldWrite(int device, int reg, uint32_t value) {
  cpldWaitReady();
  return qsliWrite(kBridgeLane, 0, kBridgeBlock, bridgeIndex(device, reg), &value, 1);
}

int SwitchBus::cpldRead(int device, int reg, uint32_t* dest) {
  const uint32_t index = bridgeIndex(device, reg);
  if (debug_) zlog(LOG_NOTICE, "ENET-ZELK: cpld_mdio_qsli_read: reg (%X:%X) = %X\n", device, reg, index);
  uint32_t data = 0;
  int result = -1;
  cpldWaitReady();
  // This read only starts the bridge's access, so its value is dropped. The real data is fetched
  // from kBridgeReadData once the status turns nonzero.
  uint32_t discarded = 0;
  // A transfer the link refuses ends the access: its later steps would only
  // be refused in turn, each after its own busy retries.
  if (qsliRead(kBridgeLane, 0, kBridgeBlock, index, &discarded, 1) == 0) {
    uint32_t status = 0;
    // Tells a refused transfer, which qsliRead has already reported, from a status that stayed 0
    // for all 80 polls, which is reported below.
    bool linkFailed = false;
    for (int poll = 0; poll < kStatusPolls && status == 0; ++poll) {
      cpldWaitReady();
      if (qsliRead(kBridgeLane, 0, kBridgeBlock, kBridgeReadStatus, &status, 1) != 0) {
        linkFailed = true;
        break;
      }
    }
    if (!linkFailed && status == 0) {
      printf("cpld_mdio_qsli_read: polling failed (%d/%d)\n", int(status), -1);
    } else if (!linkFailed) {
      cpldWaitReady();
      if (qsliRead(kBridgeLane, 0, kBridgeBlock, kBridgeReadData, &data, 1) == 0) {
        *dest = data;
        result = 0;
      }
    }
  }
  if (debug_)
    zlog(LOG_NOTICE, "ENET-ZELK: cpld_mdio_qsli_read: reg = 0x%X, data=%X, return = %d\n", index, data, result);
  return result;
}

int SwitchBus::mv88Write(int device, int reg, uint32_t value) {
  cpldWrite(device, reg, value);
  return 0;
}

// After a failed access dest keeps its old value and the result is still 0, so a caller can only
// notice by presetting it.
int SwitchBus::mv88Read(int device, int reg, uint32_t* dest) {
  cpldRead(device, reg, dest);
  return 0;
}

int SwitchBus::mvphyWaitReady() {
  // The deadline is tested after each poll, so at least one poll is made even with a zero timeout.
  const auto deadline = std::chrono::steady_clock::now() + phyTimeout;
  for (;;) {
    // A read that failed tells nothing of the command: it counts as still busy.
    uint32_t command = kPhyBusyBit;
    const bool read = cpldRead(kPhyCommandDevice, kPhyCommand, &command) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (read && !(command & kPhyBusyBit)) return 0;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
  }
}

// The value goes in first, because writing the command register starts the transfer. For PHY 3,
// register 2 the command is 0x9400 + 96 + 2 = 0x9462. mv88Write hides a failed write, so the
// result is that of the wait alone.
int SwitchBus::mvphyWrite(int phy, int reg, uint32_t value) {
  mv88Write(kPhyCommandDevice, kPhyData, value);
  mv88Write(kPhyCommandDevice, kPhyCommand, kPhyWriteCommand + uint32_t(phy) * 32 + uint32_t(reg));
  return mvphyWaitReady();
}

int SwitchBus::mvphyRead(int phy, int reg, uint32_t* dest) {
  mv88Write(kPhyCommandDevice, kPhyCommand, kPhyReadCommand + uint32_t(phy) * 32 + uint32_t(reg));
  // The data register is read only once the busy bit has cleared; before that it need not hold
  // this command's result.
  if (mvphyWaitReady() != 0) return -1;
  return cpldRead(kPhyCommandDevice, kPhyData, dest);
}

int SwitchBus::readBackplaneMode() {
  uint32_t word = 0;
  if (qsliRead(kModeLane, 0, 0, 3, &word, 1) != 0) return -1;
  // A word of 0x0800 gives 2.
  return int((word >> 10) & 3);
}

}  // namespace swlinkd
