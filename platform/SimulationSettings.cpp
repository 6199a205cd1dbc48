/*
 * Reads the simulation switches from the environment into one struct, checking each value
 * strictly. Unset or empty variables leave the defaults, and without a path root the variables are
 * not looked at, so a bad value cannot throw there.
 */
#include "platform/SimulationSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Paths.h"

namespace zorvix {
namespace {

std::string bad(const char* name, const char* value, const char* want) {
  return std::string(name) + "=\"" + value + "\" is not " + want;
}

bool readSwitch(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value || std::string(value) == "0") return false;
  if (std::string(value) == "1") return true;
  throw SimulationSettingsError(bad(name, value, "0 or 1"));
}

std::optional<int> readKeyBase(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x10" gives 16. The largest
  // base accepted below is 2147418111.
  const long n = std::strtol(value, &end, 0);
  // The links add their number to the base: leave room for them below INT_MAX.
  if (errno != 0 || *end != '\0' || n < 1 || n > INT_MAX - 0x10000)
    throw SimulationSettingsError(bad(name, value, "a positive semaphore key"));
  return int(n);
}

}  // namespace

SimulationSettings readSimulationSettings() {
  SimulationSettings settings;
  if (rootPrefix().empty()) return settings;
  settings.simulated = readSwitch("ZORVIX_SIMULATED");
  settings.semKeyBase = readKeyBase("ZORVIX_SEM_KEY_BASE");
  settings.foreground = readSwitch("ZORVIX_FOREGROUND");
  return settings;
}

const SimulationSettings& simulationSettings() {
  // If the read throws, nothing is kept and the next call reads the environment again.
  static const SimulationSettings settings = readSimulationSettings();
  return settings;
}

}  // namespace zorvix
