/*
 * Sets up input for conversion tests: a folder whose two label files are empty unless texts are
 * given, the JSON of a destinations table around given rows, and the message of a thrown
 * exception.
 */
#pragma once
// A scratch database folder with the dbpack side files both conversions read.
#include <functional>
#include <string>

#include "platform/testing/ScratchRoot.h"

namespace tablesqueeze::testing {

class TableFolder {
 public:
  explicit TableFolder(const std::string& deviceLabels = R"({"deviceLabels": []})",
                       const std::string& portLabels = R"({"portLabels": {}})") {
    root.write("/db/dbpack_deviceLabels.json", deviceLabels);
    root.write("/db/dbpack_portLabels.json", portLabels);
  }
  zorvix::testkit::ScratchRoot root;
};

inline std::string destinations(const std::string& rows, const std::string& levelKeys = "[1]") {
  return R"({"LogicalDestinations": {"levelKeys": )" + levelKeys + R"(, "LogicalDestination": [)" + rows + "]}}";
}

// A call that throws nothing gives "no exception", which then fails the comparison with an
// expected message.
inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace tablesqueeze::testing
