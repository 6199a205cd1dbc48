/*
 * Holds the arithmetic and parsing behind fan control, with no hardware access: callers pass in
 * readings or text and carry out the result. FanLaw::evaluate turns one set of inputs into a step
 * that says what to set and what to announce, and keeps a countdown, the last temperature and a
 * pending notice between calls. FanUnitConfig holds the two curve values that callers hand to
 * fanUnitSpeed, changed only by a valid configuration text. The decoders reject or replace bad
 * readings before they reach the law.
 */
#include "zorvixrouter/manager/FanLaw.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace zorvix::router {

int fanUnitSpeed(int percent, int lowerThreshold, int lowestFansSpeedPercent) {
  percent = std::clamp(percent, 0, 100);
  const int lowest = std::clamp(lowestFansSpeedPercent, 0, 100);
  const int lower = std::clamp(lowerThreshold, 0, 100);
  if (percent <= lower) return lowest;  // also every percentage when lower is 100
  // A straight line from `lowest` at the threshold to 100 at 100, rounded down by integer
  // division: with threshold 60 and lowest 40, 61 gives 41 and 80 gives 70.
  return lowest + (percent - lower) * (100 - lowest) / (100 - lower);
}

// A true answer sets the counter to 4; the next four calls count it down to 0 and return false.
bool FanUnitConfig::due() {
  const int count = readCounter.load();
  if (count <= 0) {
    readCounter = 4;
    return true;
  }
  readCounter = count - 1;
  return false;
}

namespace {

// A whole number from 0 to 100, or nothing.
std::optional<int> percentMember(const cJSON* root, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  if (!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) return std::nullopt;
  const double value = item->valuedouble;
  // Fractions such as 40.5 are refused, not rounded.
  if (value < 0 || value > 100 || value != std::floor(value)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

// The two members are judged separately: a bad or missing one keeps its old value while the other
// still applies. A value equal to the current one is neither logged nor counted as a change.
bool FanUnitConfig::apply(const std::string& text, std::vector<std::string>& logs) {
  if (text.size() > kMaxFileBytes) return false;
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(text.data(), text.size()),
                                                       cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return false;
  bool changed = false;
  char line[160];
  if (auto lower = percentMember(root.get(), "lowerThreshold"); lower && *lower != lowerThreshold.load()) {
    lowerThreshold = *lower;
    std::snprintf(line, sizeof line,
                  "ZorvixManager::CheckZorvicoolConfFileTime -> new zorvicool lower threshold configured:%d\n", *lower);
    logs.emplace_back(line);
    changed = true;
  }
  if (auto lowest = percentMember(root.get(), "lowestFansSpeedPercent");
      lowest && *lowest != lowestFansSpeedPercent.load()) {
    lowestFansSpeedPercent = *lowest;
    std::snprintf(line, sizeof line,
                  "ZorvixManager::CheckZorvicoolConfFileTime -> new zorvicool lowest fans speed percent configured:%d\n",
                  *lowest);
    logs.emplace_back(line);
    changed = true;
  }
  return changed;
}

// Sign and magnitude, not two's complement: 0x85 is -5. Bits above bit 7 are ignored.
int decodeFcLaneTemperature(uint32_t word) {
  const int magnitude = static_cast<int>(word & 0x7F);
  return (word & 0x80) != 0 ? -magnitude : magnitude;
}

int fcLaneFailureTemperature(int stored) {
  constexpr int kFailed = 81;
  constexpr int kCap = 150;
  const int value = stored >= kFailed ? stored + 1 : kFailed;
  return std::min(value, kCap);
}

std::optional<int> parseControllerTemperature(const std::string& text) {
  const char* begin = text.c_str();
  // strtol would stop at an embedded null byte and hide whatever follows it, so such text is
  // refused first.
  if (text.size() > 64 || text.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would spoil a
  // good reading.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < -1000000 || value > 1000000) return std::nullopt;
  for (const char* p = end; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return std::nullopt;
  }
  return static_cast<int>(value);
}

namespace {

struct Step {
  int delta;
  int countdown;
};

// The warning-range table: the change of speed and the countdown by the
// temperature's rise since the last evaluation.
Step warningStep(int rise) {
  // Rises act strongly and are checked again soon, while small falls lower the speed by one point
  // and wait longer.
  if (rise >= 5) return {5, 6};
  switch (rise) {
    case 4: return {4, 12};
    case 3: return {3, 18};
    case 2: return {2, 24};
    case 1: return {2, 30};
    case 0: case -1: return {0, 6};
    case -2: return {-1, 48};
    case -3: return {-1, 36};
    case -4: return {-1, 24};
    // Only falls of five degrees or more get here, since larger rises have returned above.
    default: return {-2, 12};
  }
}

}  // namespace

// Manual mode returns before any state is touched, so the countdown and last temperature resume
// where they stood.
FanLawStep FanLaw::evaluate(const FanLawInputs& in) {
  FanLawStep step;
  if (in.manual) {
    step.manualNotice = true;
    return step;
  }
  const int countdown = countdown_.load();
  // A countdown of 6 skips six calls, and the seventh evaluates.
  if (countdown != 0) {
    countdown_ = countdown - 1;
    return step;
  }
  countdown_ = 6;

  std::optional<int> next;
  if (in.critical) {
    if (in.current != 100) next = 100;
  } else if (in.warning) {
    // With a last temperature of 60 and a hottest of 63, the rise of 3 takes a speed of 50 to 53
    // and skips the next 18 calls.
    const Step s = warningStep(in.hottest - lastTemperature_.load());
    countdown_ = s.countdown;
    if (s.delta != 0) {
      const int speed = std::clamp(in.current + s.delta, kMinPercent, 100);
      if (speed != in.current) next = speed;
    }
  } else if (in.configured != in.current) {
    // The configured value is taken as it is; kMinPercent applies only to warning steps.
    next = in.configured;
  }
  // Stored only on evaluated calls, so the next rise spans the whole wait, not a single pass.
  lastTemperature_ = in.hottest;

  if (next) {
    step.newPercent = next;
    if (!in.frameView) {
      // Nobody is watching, so the change is remembered. The first evaluation with the frame view
      // open and no new change announces the current speed once, and the exchange clears the flag.
      pending_ = true;
    } else {
      step.announceNew = true;
    }
  } else if (in.frameView && pending_.exchange(false)) {
    step.announceCurrent = in.current;
  }
  return step;
}

}  // namespace zorvix::router
