#pragma once
// Test support of the route controller on the bus: the fixture database laid
// out under the scratch root, the simulated frame's SRAM with both stores over it, and the
// route database object built over them.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"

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
      std::string(ZORVIX_SOURCE_DIR) + "/routedb/tests/fixtures/databases/studioA",
      std::string(ZORVIX_SOURCE_DIR) + "/Switchboard/server/tests/fixtures/studioA"};
  for (const auto& dir : sourceDirs) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      root.write(kActive + entry.path().filename().string(), readSource(entry.path().string()));
    }
  }
}

// The SRAM of the simulated frame, the two stores over it and the database
// object.
struct Stores {
  // With `freshSram` the SRAM starts zeroed, else it is mapped as found (a
  // restart of the frame).
  explicit Stores(const zorvix::testkit::ScratchRoot& root, bool withFollowStore = true, bool freshSram = true)
      : sram(mapSram(root, freshSram)),
        routeStatus(statustest::routeStatusWords(sram), statustest::kPartitionBytes) {
    std::unique_ptr<DestFollowStatus> follows;
    if (withFollowStore) {
      follows = std::make_unique<DestFollowStatus>(statustest::destFollowWords(sram), statustest::kPartitionBytes);
    }
    database = std::make_unique<SwitchboardDB>(kLists, kDatabases, std::move(follows));
  }

  // The layout keeps an SRAM already there; a fresh one replaces it.
  static zorvix::UioWindow mapSram(const zorvix::testkit::ScratchRoot& root, bool freshSram) {
    if (freshSram) std::filesystem::remove(root.path(zorvix::uioDevicePath(statustest::kSramDevice)));
    zorvix::sim::layOutFrame(root.dir());
    zorvix::UioWindow window;
    statustest::openSram(window);
    return window;
  }

  zorvix::UioWindow sram;
  FixedSizeSRAMRouteStatus routeStatus;
  std::unique_ptr<SwitchboardDB> database;
};

}  // namespace servertest
