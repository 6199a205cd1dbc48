/*
 * Programs the switch at start-up, then polls the copper status of two PHYs and moves forwarding
 * between their switch ports when PHY 3 gains or loses link. A round masks both status words and
 * compares them with the remembered pair; a difference is logged, acted on and published in the
 * status file. The remembered values start at -1, which no masked status can equal, so the first
 * round that gets as far as comparing always acts. Register access goes through the SwitchBus the
 * caller passes in, which the watch holds by reference and which must outlive it.
 */
#include "tools/swlinkd/Uplinks.h"

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "platform/Daemon.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace swlinkd {

using zorvix::zlog;

namespace {

constexpr const char* kDaemonName = "sw_daemon";
constexpr int kUpperPhy = 3;
constexpr int kLowerPhy = 4;
constexpr int kUpperPort = 0x13;
constexpr int kLowerPort = 0x14;
constexpr int kPortControl = 4;
constexpr uint32_t kPortDisabled = 0;
constexpr uint32_t kPortForwarding = 15;
constexpr int kCopperControl = 0;
constexpr int kCopperStatus = 17;
constexpr uint32_t kAutoNeg1000Full = 0x1140;
// The word above with bit 15, the PHY's reset, added: 0x1140 | 0x8000 = 0x9140. The bit clears
// itself, so a later read shows 0x1140 again.
constexpr uint32_t kResetAutoNeg1000Full = 0x9140;
constexpr std::chrono::milliseconds kRoundPeriod{100};

void notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Lines over 511 characters are cut by vsnprintf. The finished line goes out through "%s", so a
// percent sign in it is not taken as a format again.
void notice(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  zlog(LOG_NOTICE, "%s", line);
}

// The speed sits in bits 14..15: 0xA400 >> 14 is 2, hence 1000 Mbps. The cast to unsigned keeps
// the shift well defined for a negative status.
const char* speedText(int status) {
  switch ((unsigned(status) >> 14) & 3) {
    case 0: return "10 Mbps";
    case 1: return "100 Mbps";
    case 2: return "1000 Mbps";
    default: return "Reserved";
  }
}

std::string slaveBlock(const char* name, int status) {
  char text[160];
  snprintf(text, sizeof text, "\nSlave Interface: %s\nMII Status: %s\nSpeed: %s\nDuplex: %s\n", name,
           (status & int(kLinkBit)) ? "up" : "down", speedText(status), (status & 0x2000) ? "full" : "half");
  return text;
}

}  // namespace

// Leaves both uplink ports disabled, so neither forwards until the watch's first fail-over opens
// one.
int swInit(SwitchBus& bus) {
  notice("***********************************************");
  notice("ENET-ZELK: Init - %s", "sw_init");
  bus.mvphyWrite(kUpperPhy, kCopperControl, kAutoNeg1000Full);
  bus.mvphyWrite(kLowerPhy, kCopperControl, kAutoNeg1000Full);
  bus.mv88Write(kUpperPort, kPortControl, kPortDisabled);
  bus.mv88Write(kLowerPort, kPortControl, kPortDisabled);
  bus.mv88Write(0x10, 0x1A, 0x4F);
  bus.mv88Write(0x11, 0x1A, 0x4F);
  bus.mv88Write(0x10, 0, 0x0E0A);
  bus.mvphyWrite(12, kCopperControl, kAutoNeg1000Full);
  // Port 0x10 is taken through disabled and ends up forwarding, unlike the two uplink ports.
  bus.mv88Write(0x10, kPortControl, kPortDisabled);
  bus.mv88Write(0x10, kPortControl, kPortForwarding);
  bus.mv88Write(kUpperPort, 0x16, 0xE713);
  return 0;
}

// The active slave follows PHY 3's link bit alone, while the overall MII status is up if either
// PHY has link. With both down the text therefore reads eth1 and "down".
std::string bondStatusText(int link, int upper, int lower) {
  std::string text = std::string("Currently Active Slave: ") + (link ? "eth0" : "eth1") + "\n";
  text += std::string("MII Status: ") + (((upper | lower) & int(kLinkBit)) ? "up" : "down") + "\n";
  return text + slaveBlock("eth0", upper) + slaveBlock("eth1", lower);
}

void writeBondStatus(int link, int upper, int lower) {
  // A fresh temporary beside the file, never a fixed name that another
  // user could have planted a link under.
  zorvix::replaceFileAtomically(zorvix::rootedPath(kBondPath), bondStatusText(link, upper, lower));
}

void UplinkWatch::round() {
  if (followMode_) {
    const int mode = bus_.readBackplaneMode();
    if (mode < 0) return;  // unknown: nothing changes on a failed read
    // lastMode_ starts at -1, so the first mode read successfully counts as a change. Between two
    // non-zero modes the change is only recorded, and the round goes on to the PHYs.
    if (mode != lastMode_) {
      if (mode == 0) {
        bus_.mv88Write(kUpperPort, kPortControl, kPortDisabled);
        bus_.mv88Write(kLowerPort, kPortControl, kPortDisabled);
        lastMode_ = 0;
        // Forgetting the state makes the first full round after mode 0 see a difference and fail
        // over again. With the old values kept, an unchanged status would return early and leave
        // both ports disabled.
        upper_ = lower_ = oldLink_ = -1;
        return;
      }
      lastMode_ = mode;
    } else if (lastMode_ == 0) {
      // Still mode 0: the ports were disabled when it began, so the PHYs are not even read.
      return;
    }
  }

  // A round that could not read both PHYs acts on nothing: stale or unset
  // values would move the uplinks for no reason.
  uint32_t upperRaw = 0, lowerRaw = 0;
  if (bus_.mvphyRead(kUpperPhy, kCopperStatus, &upperRaw) != 0) return;
  if (bus_.mvphyRead(kLowerPhy, kCopperStatus, &lowerRaw) != 0) return;
  const int upper = int(upperRaw & kStatusMask);
  const int lower = int(lowerRaw & kStatusMask);
  // Bits outside the mask cannot trigger anything: 0xAC00 is compared as 0xA400.
  if (upper == upper_ && lower == lower_) return;

  const int link = upper & int(kLinkBit);
  notice("1 ENET-ZELK: Change of status detected - %s", kDaemonName);
  notice("2 ENET-ZELK: old_upper=0x%x upper =0x%x old_lower=0x%x lower=0x%x - %s", unsigned(upper_), unsigned(upper),
         unsigned(lower_), unsigned(lower), kDaemonName);
  notice("3 ENET-ZELK: link_upper=0x%x link_lower=0x%x link=0x%x - %s", unsigned(upper) & kLinkBit,
         unsigned(lower) & kLinkBit, unsigned(link), kDaemonName);
  upper_ = upper;
  lower_ = lower;

  // Reached when PHY 4 changed, or PHY 3 changed only in speed or duplex. The forwarding port
  // stays as it is, and just the log and the status file are brought up to date. After a reset to
  // -1 this branch is not taken, since link is 0 or 0x400.
  if (link == oldLink_) {
    notice("ENET-ZELK: link == old_link - %s", kDaemonName);
    notice("ENET-ZELK: link=0x%x old_link=0x%x - %s \n", unsigned(link), unsigned(oldLink_), kDaemonName);
    logPortState();
  } else {
    failOver(link);
  }
  writeBondStatus(link, upper, lower);
  // Set last because failOver() logs the previous value.
  oldLink_ = link;
}

void UplinkWatch::logPortState() {
  for (int phy : {kLowerPhy, kUpperPhy}) {
    uint32_t data = 0;
    notice("ENET-ZELK: Read from PHY 0x%x - %s", unsigned(phy), kDaemonName);
    const int rc = bus_.mvphyRead(phy, kCopperControl, &data);
    notice("ENET-ZELK: myphy_read PHY_COPPER_CONTROL_REG=0x%x rc=%d - %s", data, rc, kDaemonName);
  }
  for (int port : {kLowerPort, kUpperPort}) {
    uint32_t data = 0;
    notice("ENET-ZELK: Read from PHY 0x%x - %s", unsigned(port), kDaemonName);
    const int rc = bus_.mv88Read(port, kPortControl, &data);
    notice(port == kLowerPort ? "ENET-ZELK: mv88_read data=0x%x rc=%d - %s \n\n" : "ENET-ZELK: mv88_read data=0x%x rc=%d - %s",
           data, rc, kDaemonName);
  }
  notice("********************************************");
}

// The read runs first, as debugOff()'s argument; debugOff() then clears the switch and hands the
// read's result through.
int UplinkWatch::debugPortRead(int port, uint32_t* data) {
  *data = 0;
  bus_.setDebug(true);
  return bus_.debugOff(bus_.mv88Read(port, kPortControl, data));
}

// With link 0x400 the standby side is PHY 4 and port 0x14, and port 0x13 becomes active; with link
// 0 the roles swap.
void UplinkWatch::failOver(int link) {
  const int standbyPhy = link ? kLowerPhy : kUpperPhy;
  const int standbyPort = link ? kLowerPort : kUpperPort;
  const int activePort = link ? kUpperPort : kLowerPort;
  notice("4 ENET-ZELK: link != old_link - %s", kDaemonName);
  notice("5 ENET-ZELK: link=0x%x old_link=0x%x - %s \n\n", unsigned(link), unsigned(oldLink_), kDaemonName);
  notice("6 ENET-ZELK: link?0x4:0x3 is 0x%x - %s", unsigned(standbyPhy), kDaemonName);

  int rc = bus_.mvphyWrite(standbyPhy, kCopperControl, kResetAutoNeg1000Full);
  notice("9 ENET-ZELK: mvphy_write rc=%d phy=0x%x - %s", rc, unsigned(standbyPhy), kDaemonName);

  notice("10 ENET-ZELK: calling myphy_read, reading from PHY 0x%x - %s \n\n", unsigned(standbyPhy), kDaemonName);
  uint32_t data = 0;
  bus_.setDebug(true);
  rc = bus_.debugOff(bus_.mvphyRead(standbyPhy, kCopperControl, &data));
  notice("11 ENET-ZELK: myphy_read PHY_COPPER_CONTROL_REG Data =0x%x rc=%d phy=0x%x - %s \n\n", data, rc,
         unsigned(standbyPhy), kDaemonName);

  notice("12 ENET-ZELK: link?0x14:0x13 is 0x%x - %s", unsigned(standbyPort), kDaemonName);
  notice("13 ENET-ZELK: calling mv88_read reading from PHY 0x%x - %s \n\n", unsigned(standbyPort), kDaemonName);
  rc = debugPortRead(standbyPort, &data);
  notice("14 ENET-ZELK: mv88_read data=0x%x rc=%d PHY 0x%x - %s \n\n", data, rc, unsigned(standbyPort), kDaemonName);

  // The standby port is closed before the other one opens. In the reverse order both uplinks would
  // forward for a moment.
  rc = bus_.mv88Write(standbyPort, kPortControl, kPortDisabled);
  notice("15 ENET-ZELK: mv88_write PS_DISABLED rc=%d PHY=0x%x - %s", rc, unsigned(standbyPort), kDaemonName);
  notice("16 ENET-ZELK: calling mv88_read to verify - %s \n\n", kDaemonName);
  rc = debugPortRead(standbyPort, &data);
  notice("17 ENET-ZELK: mv88_read data=0x%x rc=%d PHY=0x%x - %s \n\n", data, rc, unsigned(standbyPort), kDaemonName);

  rc = bus_.mv88Write(activePort, kPortControl, kPortForwarding);
  notice("18 ENET-ZELK: mv88_write PS_FORWARDING rc=%d PHY=0x%x - %s", rc, unsigned(activePort), kDaemonName);
  notice("19 ENET-ZELK: calling mv88_read - %s \n\n", kDaemonName);
  rc = debugPortRead(activePort, &data);
  notice("20 ENET-ZELK: mv88_read data=0x%x rc=%d PHY=0x%x - %s \n\n", data, rc, unsigned(activePort), kDaemonName);
  notice("******************************************** \n\n");
}

int runDaemon(SwitchBus& bus, bool followMode, bool stayInForeground) {
  printf("ENET-ZELK: ******** Initializing mv88e63 driver ********* \n");
  // Flushed before detaching, as text still buffered at that point could be lost or printed twice.
  fflush(stdout);
  // The logged flag is the inverse of followMode: 0 for the "daemon" command, 1 for "damone".
  notice("ENET-ZELK: Entering sw_daemon nohvki=%d - %s", followMode ? 0 : 1, kDaemonName);
  if (!zorvix::detachIf(!stayInForeground, false)) {
    perror("mv88e63: daemon failed");
    return 1;
  }
  UplinkWatch watch(bus, followMode);
  for (;;) {
    // The sleep comes on top of the time a round takes, so rounds start at least 100 ms apart, not
    // exactly.
    std::this_thread::sleep_for(kRoundPeriod);
    watch.round();
  }
}

}  // namespace swlinkd
