/*
 * Extracts the build version and the frame type from two text reports, and turns a missing or
 * unusable one into a fixed answer.
 */
#include "statewarden/BuildInfo.h"

#include <exception>

#include "common/util/Utilities.h"
#include "statewarden/KeyValueBlocks.h"

namespace statewarden {

namespace {

// Each end is handled separately, and the second emptiness test covers a value that was a single
// quote.
std::string propertyValue(std::string value) {
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  if (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

}  // namespace

// VERSION="1.2" with PROJECT_SVN=345 gives 1.2(345); PROJECT_SVN alone gives (345).
std::string buildVersionFromText(const std::string& buildProp) {
  const auto values = parseKeyValueLines(buildProp);
  std::string version;
  auto it = values.find("VERSION");
  if (it != values.end()) version = propertyValue(it->second);
  it = values.find("PROJECT_SVN");
  if (it != values.end()) version += "(" + propertyValue(it->second) + ")";
  return version.empty() ? "read error" : version;
}

std::string readBuildVersion() {
  try {
    return buildVersionFromText(readTextFile(kBuildPropPath, true));
  } catch (const std::exception&) {
    return "read error";
  }
}

int detectFrameType() {
  const auto blocks = readKeyValueBlocks(kFrameDetectPath);
  if (blocks.empty()) return -1;
  const long type = parseKeyValueInteger(blocks.front(), "Frame Type");
  // The range is checked before the cast, since a long can be wider than an int.
  return type < 0 || type > 0x7FFFFFFF ? -1 : static_cast<int>(type);
}

}  // namespace statewarden
