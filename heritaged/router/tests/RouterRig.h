#pragma once
// A QZ router on a loopback link to a simulated unit, with a recording bus.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/WaitUntil.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "heritaged/router/QZRouter.h"
#include "heritaged/router/tests/LoopbackPoint.h"
#include "sim/qz/QZRouterUnit.h"

namespace heritagedtest {

using zorvix::sim::GDPPageWriter;
using zorvix::sim::QZRouterUnit;

// "Configuration" with one partition on `mask` and the given 1-based firsts.
inline std::vector<uint8_t> configurationPage(int32_t mask, int32_t firstOutput, int32_t firstInput) {
  return zorvix::sim::routerConfigurationPage(mask, firstOutput, firstInput);
}

inline GDPDeviceInfo infoOf(const QZRouterUnit::Identity& identity) {
  GDPDeviceInfo info;
  info.serial = identity.serial;
  info.familyNumber = identity.familyNumber;
  info.familyName = identity.familyName;
  info.deviceTypeNumber = identity.deviceTypeNumber;
  info.deviceTypeName = identity.deviceTypeName;
  info.name = identity.name;
  info.flags = identity.flags;
  return info;
}

struct RouterRig {
  explicit RouterRig(std::vector<uint8_t> page, QZRouterUnit::Identity identity = {}, bool connected = true,
                     SwitchWindows windows = SwitchWindows())
      : unit(std::make_shared<QZRouterUnit>(identity)) {
    unit->setPage(std::move(page));
    point = std::make_unique<LoopbackPoint>(&bus, unit);
    point->setSwitchWindows(windows);
    point->start();
    point->setConnected(connected);
  }

  // The unit named itself: its device joins the point.
  QZRouter* addRouter() {
    point->addDeviceFromInfo(infoOf(unit->identity()));
    return dynamic_cast<QZRouter*>(point->device(unit->identity().serial).get());
  }

  // The first matrix once its configuration is loaded.
  bool waitConfigured(QZRouter& router) {
    return zorvix::testkit::waitUntil([&] {
      const auto all = router.matrices();
      return !all.empty() && !all.front().levels.empty();
    });
  }

  // Waits until all the point wrote has reached the unit (and its answers
  // the point), so that what the unit heard is complete: a request that
  // times out may have its last resend still on its way under load.
  bool settle() const {
    return zorvix::testkit::waitUntil([&] { return point->idle(); });
  }

  RecordingBus bus;
  std::shared_ptr<QZRouterUnit> unit;
  std::unique_ptr<LoopbackPoint> point;
};

}  // namespace heritagedtest
