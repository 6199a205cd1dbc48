#pragma once
// Test support of the route controller on the bus: the fixture database laid
// out under the scratch root, the SRAM file with both stores over it, and the
// route database object built over them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramFileMapping.h"
#include "platform/testing/ScratchRoot.h"

namespace servertest {

inline constexpr const char* kDatabases = "/zelk/app/tolka/node/userdata/databases/";
inline constexpr const char* kLists = "/tmp/lists";
inline constexpr const char* kActive = "/zelk/app/tolka/node/userdata/databases/studioA/";

inline std::string readSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// activeDatabase.json and studioA/ under the root: the packed tables of the
// database fixture and the lists, preferences and categories of ours.
inline void layOutDatabase(const zorvix::testkit::ScratchRoot& root) {
  root.write(std::string(kDatabases) + "activeDatabase.json", "studioA\n");
  const std::string sourceDirs[] = {
      std::string(ZORVIX_SOURCE_DIR) + "/Switchboard/db/tests/fixtures/databases/studioA",
      std::string(ZORVIX_SOURCE_DIR) + "/Switchboard/server/tests/fixtures/studioA"};
  for (const auto& dir : sourceDirs) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      root.write(kActive + entry.path().filename().string(), readSource(entry.path().string()));
    }
  }
}

// The SRAM file, the two stores over it and the database object.
struct Stores {
  // With `freshSram` the SRAM file starts zeroed, else it is mapped as found.
  explicit Stores(const zorvix::testkit::ScratchRoot& root, bool withFollowStore = true, bool freshSram = true)
      : sram(sramPath(root), freshSram),
        routeStatus(sram.routeStatus(), statustest::SramFileMapping::kPartitionBytes) {
    std::unique_ptr<DestFollowStatus> follows;
    if (withFollowStore) {
      follows = std::make_unique<DestFollowStatus>(sram.destFollow(), statustest::SramFileMapping::kPartitionBytes);
    }
    database = std::make_unique<SwitchboardDB>(kLists, kDatabases, std::move(follows));
  }

  static std::string sramPath(const zorvix::testkit::ScratchRoot& root) {
    zorvix::testkit::makeDirs(root.path("/dev"));
    return root.path("/dev/uio1");
  }

  statustest::SramFileMapping sram;
  FixedSizeSRAMRouteStatus routeStatus;
  std::unique_ptr<SwitchboardDB> database;
};

}  // namespace servertest
