/*
 * Turns raw readings into parameter values in two stages joined by a ScanSample: sample() fills
 * one, and apply() compares it with the device state and stores the differences. An optional left
 * empty means "not read this time", and the parameter behind it is then left alone. The frame type
 * flag is the one member that changes after construction and is used by both stages: once apply()
 * has stored a type, sample() stops looking for it. The network file is read within apply()
 * instead.
 */
#include "statewarden/HardwareScanner.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/qlp/QLPParam.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "statewarden/BondStatus.h"
#include "statewarden/BuildInfo.h"
#include "statewarden/PlatformSystemActions.h"
#include "statewarden/SystemState.h"

using zorvix::zlog;

namespace statewarden {

// Port states go from the bonding reader into the ports and parameters without any mapping, so the
// two sets of numbers have to agree.
static_assert(int{PORT_DOWN} == EthernetInterfaceStatus::DOWN && int{PORT_ACTIVE} == EthernetInterfaceStatus::ACTIVE &&
                  int{PORT_UP} == EthernetInterfaceStatus::UP && int{PORT_OTHER} == EthernetInterfaceStatus::OTHER,
              "the bonding reader's port states are the parameters' values");

namespace {

void switchBatteryMeasurement(bool on) {
  const auto result =
      zorvix::commandRunner().run(PlatformSystemActions::platformCommand({"/sbin/devmem", "0x8aa00014", "32", on ? "0x01" : "0x00"}));
  if (result.exitStatus < 0) std::printf("system returned %d\n", result.exitStatus);
}

}  // namespace

// A channel of 2048 is half the range and gives 14.55 V.
double psuVoltage(int channel) { return channel / 4096.0 * 29.1; }

// The frame product test comes first and wins if both flags are set. A channel of 3072 is a ratio
// of 0.75 and gives 2.4075 V, 2.535 V or about 3.73 V in the order of the branches.
double batteryVoltage(int channel, bool frameProduct, bool hvkiProduct) {
  const double r = channel / 4096.0;
  double v;
  if (frameProduct) {
    v = 3.21 * r;
  } else if (hvkiProduct) {
    v = 3.38 * r;
  } else {
    v = (0.6133 + r) * 2.73448;
  }
  // The last formula gives about 1.68 V even for channel 0, which becomes 0 here.
  return v < 2.0 ? 0.0 : v;
}

// The product comparison ignores case and looks at the first six characters only, so longer names
// with the same start match too.
HardwareScanner::HardwareScanner(SystemState& state)
    : state_(state),
      kvr_(state.isKvrEdition()),
      frameProduct_(state.isFrameProduct()),
      hvkiProduct_(state.isHvkiProduct()),
      switchBondFile_(strncasecmp(state.product().c_str(), "Zorvix", 6) == 0),
      frameTypeKnown_(state.frameTypeKnown()) {}

ScanSample HardwareScanner::sample() {
  ScanSample s;
  s.virovovovDisabled = fileExists(kVirovovovDisabledMarker);
  // The hardware flag is still false here, which makes apply() stop after the marker.
  if (kvr_) return s;
  s.hardware = true;

  s.bondMasterIndex = switchBondFile_ ? 0 : 1;
  s.bondBlocks = readKeyValueBlocks(switchBondFile_ ? kSwitchBondPath : kKernelBondPath);

  if (frameProduct_ && !frameTypeKnown_.load()) {
    const int type = detectFrameType();
    // A type that is not known yet stays unset, so the next scan tries again.
    if (type >= 0) s.frameType = type;
  }

  // The first scan skips the XADC. The battery counter starts at 0 and wraps after 150, so the
  // battery is sampled on scans 2, 153, 304 and so on.
  if (tickCounter_ > 0) {
    const bool battery = batteryCounter_ == 0;
    if (battery) {
      zlog(LOG_INFO, "Battery Sample = ON\n");
      switchBatteryMeasurement(true);
      // The reading must come after this pause and before the measurement is switched off again.
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    xadcReader_.read(xadc_, frameProduct_ || hvkiProduct_);
    if (battery) {
      switchBatteryMeasurement(false);
      zlog(LOG_INFO, "Battery Sample = OFF\n");
      zlog(LOG_INFO, "sec[%d]  ADC CHAN %d=%d\n", batteryCounter_, XadcReader::kBatteryChannel,
           xadc_[XadcReader::kBatteryChannel]);
    }
    s.xadc = xadc_;
    s.batterySampled = battery;
    if (++batteryCounter_ >= kBatteryPeriod) batteryCounter_ = 0;
  }
  ++tickCounter_;
  return s;
}

void HardwareScanner::apply(const ScanSample& s) {
  applyVirovovovMarker(s.virovovovDisabled);
  if (!s.hardware) return;

  applyPortStates(s);
  pollNetworkFile();

  // The flag is tested again because a sample taken before it was set can still carry a type. It
  // is set only when the parameter exists; otherwise detection goes on.
  if (s.frameType && !frameTypeKnown_.load()) {
    if (QLPParam* p = state_.findParam("frameType")) {
      p->setValueFrom(QLPIntegerValue(*s.frameType));
      frameTypeKnown_ = true;
    }
  }

  if (s.xadc) {
    const XadcChannels& ch = *s.xadc;
    // Between battery samples the parameter keeps its last voltage.
    if (s.batterySampled) {
      const double v = batteryVoltage(ch[XadcReader::kBatteryChannel], frameProduct_, hvkiProduct_);
      if (QLPParam* p = state_.findParam("battVoltage")) p->setValueFrom(QLPFloatValue(v));
      std::printf("BATT %f\n", v);
    }
    if (QLPParam* p = state_.findParam("psu1Voltage")) p->setValueFrom(QLPFloatValue(psuVoltage(ch[0])));
    if (QLPParam* p = state_.findParam("psu2Voltage")) p->setValueFrom(QLPFloatValue(psuVoltage(ch[8])));
  }
}

void HardwareScanner::applyVirovovovMarker(bool markerExists) {
  if (!state_.virovovovStarted() || !markerExists) return;
  state_.setVirovovov(false);
  // The change is announced, and switches virovovov off once more.
  if (QLPParam* p = state_.findParam("virovovovEnabled")) p->setValueFrom(QLPIntegerValue(0));
  // With the started flag cleared, a marker that stays in place is not acted on again at every
  // scan.
  state_.setVirovovovStarted(false);
}

// Names and states are copied in port order, so the result lines up with the ports by index.
void HardwareScanner::applyPortStates(const ScanSample& s) {
  auto& ports = state_.ethernetPorts();
  std::vector<std::string> names;
  std::vector<int> current;
  for (const auto& port : ports) {
    names.push_back(port.name);
    current.push_back(port.status);
  }
  const auto next = portStatesFromBond(s.bondBlocks, s.bondMasterIndex, names, current);
  if (!next) return;

  // Set only when a port turns active in this scan. If the active port goes down and no other
  // takes over, activeEthernet keeps its value.
  int newActive = -1;
  for (size_t i = 0; i < ports.size(); ++i) {
    const int was = ports[i].status;
    ports[i].status = (*next)[i];
    if (ports[i].status == was) continue;
    zlog(LOG_INFO, "ETHERNET STATUS CHANGED : %s, was:%d, now:%d\n", ports[i].label.c_str(), was, ports[i].status);
    // Parameter names count from 1: the first port is ethPort1Status.
    if (QLPParam* p = state_.findParam("ethPort" + std::to_string(i + 1) + "Status")) {
      p->setValueFrom(QLPIntegerValue(ports[i].status));
    }
    if (ports[i].status == EthernetInterfaceStatus::ACTIVE) newActive = ports[i].index;
  }
  if (newActive >= 0) {
    if (QLPParam* p = state_.findParam("activeEthernet")) p->setValueFrom(QLPIntegerValue(newActive));
  }
}

void HardwareScanner::pollNetworkFile() {
  NetworkAddresses file;
  // A file that cannot be read leaves the values as they were seen last.
  if (!readNetworkConfig(file)) return;
  // Another program (virovovov) usually rewrites all three values at once.
  // They are all stored before anyone is told, so that the change handler
  // compares the whole new set with the file and finds nothing to do, rather
  // than writing back a mix of new and old values and restarting the network
  // once per value.
  const struct {
    const char* name;
    uint32_t value;
    uint32_t& last;
  } fields[] = {{"ipAddress", file.address, lastNetworkFile_.address},
                {"netmask", file.netmask, lastNetworkFile_.netmask},
                {"gateway", file.gateway, lastNetworkFile_.gateway}};
  std::vector<QLPParam*> changed;
  for (const auto& f : fields) {
    if (f.value == f.last) continue;
    // This writes through the reference into lastNetworkFile_, before the parameter is looked at,
    // so one edit of the file is handled once even if the parameter is missing.
    f.last = f.value;
    QLPParam* p = state_.findParam(f.name);
    int64_t old = 0;
    // The cast below relies on this check that the parameter holds an integer.
    if (!integerOf(p, old)) continue;
    auto* v = static_cast<QLPIntegerValue*>(p->getValue().get());
    if (v->set(f.value)) changed.push_back(p);
  }
  for (QLPParam* p : changed) {
    if (QLPValueChangeListener* listener = p->getListener()) listener->valueChanged(p);
  }
}

}  // namespace statewarden
