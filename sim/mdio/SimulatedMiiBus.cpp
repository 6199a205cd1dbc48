/*
 * Passes the MII seam's reads and writes to the MdioBus of the interface they name. busOf opens a
 * bus at its first use and keeps it in buses_, so later calls go straight to the open file. That
 * map is the only state and has no lock, so calls on one object must not overlap.
 */
#include "sim/mdio/SimulatedMiiBus.h"

#include <cerrno>
#include <map>

#include "platform/Paths.h"
#include "sim/mdio/MdioBus.h"

namespace zorvix::sim {

namespace {

// The name becomes part of a file path, so a slash or dot is refused; 15 characters is the longest
// interface name Linux allows.
bool plainName(const std::string& interface) {
  if (interface.empty() || interface.size() > 15) return false;
  for (char c : interface)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

class SimulatedMiiBus : public MiiBus {
 public:
  int open() override { return 0; }

  int read(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t* value) override {
    MdioBus* bus = busOf(interface);
    return bus ? bus->read(phy, reg, value) : ENODEV;
  }

  int write(const std::string& interface, uint16_t phy, uint16_t reg, uint16_t value) override {
    MdioBus* bus = busOf(interface);
    return bus ? bus->write(phy, reg, value) : ENODEV;
  }

 private:
  MdioBus* busOf(const std::string& interface) {
    auto found = buses_.find(interface);
    if (found != buses_.end()) return &found->second;
    // Names come from the tools' fixed tables; anything else has no file.
    if (!plainName(interface)) return nullptr;
    // An MdioBus can be neither copied nor moved, so it is made inside the map and opened there.
    MdioBus& bus = buses_[interface];
    if (bus.open(rootedPath(mdioBusPath(interface)), false, nullptr)) return &bus;
    // A failure is not remembered: a bus laid out later is found by the next call.
    buses_.erase(interface);
    return nullptr;
  }

  std::map<std::string, MdioBus> buses_;
};

}  // namespace

std::unique_ptr<MiiBus> makeSimulatedMiiBus() { return std::make_unique<SimulatedMiiBus>(); }

}  // namespace zorvix::sim
