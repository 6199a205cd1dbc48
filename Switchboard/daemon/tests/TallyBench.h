#pragma once
// The tally tests' database: sources and destinations that cover every kind
// of tally display, the frame's SRAM and the route database object over it.
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/daemon/tests/SwitchboardRun.h"
#include "Switchboard/server/SwitchboardDB.h"

namespace daemontest {

// Sources: 1 "CAM 1" (tally 3), 2 a label with a tab and accented letters,
// 3 "Server" (tally 4).
inline const std::vector<Row> kTallySources = {
    {1, "CAM 1", "3"}, {2, "Cam\t\xC3\xA9ra \xC3\xBC" "B", ""}, {3, "Server", "4"}};
// Destinations: 10 mirrors into display 1:5 (65541); 12 and 13 show source
// labels on displays 12 and 200; 20 and 21 (redirect 2) feed the routed
// tally of 30 (redirect 0) through displays 21 and 22.
inline const std::vector<Row> kTallyDestinations = {
    {10, "Mirror", "1:5", 1}, {12, "Label", "12", 0},  {13, "Wide label", "200", 2},
    {20, "Feed A", "21", 2},  {21, "Feed B", "22", 2}, {30, "Routed", "30", 0}};

// The frame, the tally database (tally level 1, or none with -1) and the
// stores over the SRAM; the database object is built over them.
struct TallyBench {
  explicit TallyBench(const zorvix::testkit::ScratchRoot& root, int tallyLevel = 1,
                      const std::vector<Row>& destinations = kTallyDestinations) {
    layOutFrame(root);
    writeDatabase(root, kTallySources, destinations, tallyLevel);
    statustest::openSram(window);
    routes = std::make_unique<FixedSizeSRAMRouteStatus>(statustest::routeStatusWords(window),
                                                        statustest::kPartitionBytes);
    database = std::make_unique<SwitchboardDB>("/tmp/lists", kDatabases, nullptr);
  }
  zorvix::UioWindow window;
  std::unique_ptr<FixedSizeSRAMRouteStatus> routes;
  std::unique_ptr<SwitchboardDB> database;
};

}  // namespace daemontest
