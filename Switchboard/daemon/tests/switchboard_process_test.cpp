// Switchboard run as a process under a scratch root laid out as a simulated
// frame: its options, the clear, print and load modes over the SRAM file,
// the SRAM sizes it meets, and its start on the bus.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "Switchboard/daemon/tests/SwitchboardRun.h"
#include "common/testing/BusTestKit.h"
#include "common/util/Utilities.h"

namespace {

using daemontest::Row;
using daemontest::runSwitchboard;
using daemontest::SramStores;
using zorvix::testkit::ScratchRoot;

const std::vector<Row> kSources = {{1, "Camera 1", "3"}, {2, "Camera 2", ""}};
// The ids leave gaps, so a test can route a destination, such as 6, that the database does not
// define.
const std::vector<Row> kDestinations = {{5, "Monitor 5", ""}, {7, "Monitor 7", ""}, {9, "Monitor 9", ""}};

// Load mode ends abnormally on a bad file; no core files from the runs.
class NoCoreFiles : public ::testing::Environment {
 public:
  void SetUp() override {
    // Child processes inherit the limit, so setting it once here covers all runs of the program.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the object and deletes it.
const auto* const kNoCoreFiles = ::testing::AddGlobalTestEnvironment(new NoCoreFiles);

// The printed status object: the text from its first brace on.
CJSONPtr printedStatus(const std::string& output) {
  // The captured output mixes stdout and stderr, so other lines can come before the object. The
  // newline after the brace is that of the formatted print.
  const size_t start = output.find("{\n");
  if (start == std::string::npos) return nullptr;
  const char* end = nullptr;
  // The last argument, false, lets cJSON accept text after the object, such as the final newline
  // or later log lines.
  cJSON* parsed = cJSON_ParseWithOpts(output.c_str() + start, &end, false);
  return CJSONPtr(parsed);
}

// A fingerprint of the SRAM as print mode shows it. It covers the destinations of the database and
// levels 0 to 63, so a change elsewhere in the store does not alter it.
std::string statusText(const ScratchRoot& root) {
  const daemontest::Run run = runSwitchboard(root, {"-s"});
  EXPECT_EQ(run.status, 0) << run.output;
  CJSONPtr status = printedStatus(run.output);
  // Without a readable object the raw output is returned, so a failed comparison shows what the
  // program said.
  return status ? jsonToString(status) : std::string("none in: " + run.output);
}

TEST(SwitchboardProcess, ClearModesClearTheirPartOnlyAndEndWithoutTheBus) {
  const struct {
    const char* mode;
    bool routes;
    bool protects;
    bool follows;
    std::vector<std::string> lines;
  } cases[] = {
      {"all", true, true, true, {"Clearing Status & Protects...Done.", "Clearing destFollows...Done."}},
      {"status", true, false, false, {"Clearing Status...Done."}},
      {"protect", false, true, false, {"Clearing Protects...Done."}},
      {"destFollow", false, false, true, {"Clearing destFollows...Done."}},
      {"Status", false, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScratchRoot root;
    daemontest::layOutFrame(root);
    {
      // The scope closes the test's own window over the SRAM before the program starts; a new one
      // is opened afterwards to read what the program left.
      SramStores sram(root);
      sram.routes->setSource(3, LevelMask{0, 1}, 7);
      sram.routes->setProtect(3, LevelMask{0}, ProtectStatusItem(1, 42));
      sram.follows->setFollow(5, 12);
    }
    // No bushub runs: the quit option ends before the bus.
    const daemontest::Run run = runSwitchboard(root, {"-c", c.mode, "-q"});
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string& line : c.lines) EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    // "Status" matches none of the modes, which are compared with case: the program says nothing,
    // clears nothing and still ends with 0.
    if (c.lines.empty()) {
      EXPECT_EQ(run.output.find("Clearing"), std::string::npos) << run.output;
    }

    SramStores sram(root);
    // A cleared route reads as source 0, not as -1, while a cleared follow reads as -1. The
    // expected values differ for that reason.
    EXPECT_EQ(sram.routes->getSource(3, 1), c.routes ? 0 : 7);
    EXPECT_EQ(sram.routes->getProtect(3, 0).state, c.protects ? 0 : 1);
    EXPECT_EQ(sram.follows->getFollow(5), c.follows ? -1 : 12);
  }
}

TEST(SwitchboardProcess, OptionsAsTheFrameGivesThem) {
  // One root serves all the cases, since none of them passes -c or -l and so none changes the
  // SRAM.
  ScratchRoot root;
  daemontest::layOutFrame(root);
  // A number that takes effect is printed, so "-w abc", which changes nothing, must leave no queue
  // depth line. A bad value for a strict option ends with 1 and its own message, without the help
  // text.
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> printed;
    std::vector<std::string> notPrinted;
  } cases[] = {
      {{"-w", "0", "-n", "0", "-q"}, 0, {"Worker Thread Queue Depth=2", "Number of Worker Threads=100"}, {}},
      {{"-w", "abc", "-n", "7", "-q"}, 0, {"Number of Worker Threads=7"}, {"Worker Thread Queue Depth"}},
      {{"-h"}, 0, {"Switchboard\n  OPTIONS:\n      -h                        Display this help menu\n"}, {}},
      {{"-h", "now", "-q"}, 0, {"      -d                        Run as daemon\n"}, {}},
      {{"-x"}, 0, {"      -n <count>                Number of worker threads (default 100)\n"}, {}},
      {{"--bus-port", "abc", "-q"}, 1, {"Switchboard: --bus-port: 'abc'"}, {"OPTIONS"}},
  };
  for (const auto& c : cases) {
    // The second argument is looked up only if there is one; "-h" and "-x" stand alone in their
    // cases.
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const daemontest::Run run = runSwitchboard(root, c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const auto& text : c.printed) EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
    for (const auto& text : c.notPrinted) EXPECT_EQ(run.output.find(text), std::string::npos) << run.output;
  }
}

TEST(SwitchboardProcess, PrintModeReportsTheDefinedDestinationsOverLevels0To63) {
  ScratchRoot root;
  daemontest::layOutFrame(root);
  daemontest::writeDatabase(root, kSources, kDestinations);
  {
    SramStores sram(root);
    sram.routes->setSource(5, LevelMask{0}, 2);
    sram.routes->setSource(6, LevelMask{0}, 1);  // no destination of the database
    sram.routes->setProtect(7, LevelMask{1}, ProtectStatusItem(2, 9));
  }
  const daemontest::Run run = runSwitchboard(root, {"-s"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Printing SRAM status to stdout\n"), std::string::npos);
  CJSONPtr printed = printedStatus(run.output);
  ASSERT_TRUE(printed) << run.output;
  const cJSON* stat = cJSON_GetObjectItem(printed.get(), "stat");
  ASSERT_EQ(cJSON_GetArraySize(stat), 1);
  const cJSON* operation = cJSON_GetArrayItem(stat, 0);
  const cJSON* levels = cJSON_GetObjectItem(operation, "level");
  // The report stops at level 63 although the store itself holds 80 levels.
  ASSERT_EQ(cJSON_GetArraySize(levels), 64);
  EXPECT_EQ(cJSON_GetArrayItem(levels, 63)->valueint, 63);
  EXPECT_EQ(cJSON_GetObjectItem(operation, "destination"), nullptr);

  std::vector<int> statusDestinations;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItem(operation, "status")) {
    statusDestinations.push_back(cJSON_GetArrayItem(entry, 0)->valueint);
  }
  // The list follows the database and not the store: 9 appears without a route or protect of its
  // own, and 6 is left out despite its route.
  EXPECT_EQ(statusDestinations, (std::vector<int>{5, 7, 9}));
  const cJSON* five = cJSON_GetArrayItem(cJSON_GetObjectItem(operation, "status"), 0);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(five, 1)), 64);
  EXPECT_EQ(cJSON_GetArrayItem(cJSON_GetArrayItem(five, 1), 0)->valueint, 2);
  // Entry 1 is destination 7. A level without a protect is a plain 0 and a protected one is a
  // pair, here [2,9] on level 1. The first 14 characters reach just past level 2.
  EXPECT_EQ(jsonToString(cJSON_GetArrayItem(cJSON_GetObjectItem(operation, "protect"), 1)).substr(0, 14),
            "[7,[0,[2,9],0,");
}

TEST(SwitchboardProcess, PrintedStatusLoadsBackOntoAClearedSram) {
  ScratchRoot root;
  daemontest::layOutFrame(root);
  daemontest::writeDatabase(root, kSources, kDestinations);
  {
    SramStores sram(root);
    sram.routes->setSource(5, LevelMask{0, 1}, 2);
    // Sources pair with levels in order: level 0 gets 1, level 1 gets -1 and level 2 gets 2. The
    // -1 is there to prove that "no route" survives the trip through the file.
    sram.routes->setSources(7, LevelMask{0, 1, 2}, {1, -1, 2});
    sram.routes->setProtect(7, LevelMask{1}, ProtectStatusItem(1, 300));
    sram.routes->setProtect(9, LevelMask{0, 2}, ProtectStatusItem(2, 9));
  }
  const std::string before = statusText(root);
  const std::string file = "/status.json";  // a frame path, under the root
  {
    const daemontest::Run run = runSwitchboard(root, {"-s"});
    const size_t start = run.output.find("{\n");
    ASSERT_NE(start, std::string::npos) << run.output;
    // Only the text from the first brace on is kept; the "Printing SRAM status" line before it
    // would make the file unreadable as JSON.
    root.write("/status.json", run.output.substr(start));
  }
  ASSERT_EQ(runSwitchboard(root, {"-c", "all", "-q"}).status, 0);
  // Shows that clearing really changed the status. Without this the comparison after the load
  // could pass even if the load did nothing.
  EXPECT_NE(statusText(root), before);

  const daemontest::Run load = runSwitchboard(root, {"-l", file});
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_NE(load.output.find("loading status from " + file + "\n"), std::string::npos) << load.output;
  EXPECT_NE(load.output.find("OK \n"), std::string::npos) << load.output;
  EXPECT_EQ(statusText(root), before);
  SramStores sram(root);
  // Clearing left a 0 here, so the -1 can only have come from the file.
  EXPECT_EQ(sram.routes->getSource(7, 1), -1);
  EXPECT_EQ(sram.routes->getProtect(9, 2), ProtectStatusItem(2, 9, 2));
}

// The range cases use 4096 and 80, the first destination and level past the end of the store.
TEST(SwitchboardProcess, ABadStatusFileFailsWithItsMessageAndChangesNothing) {
  const struct {
    const char* text;  // nullptr: no file
    const char* message;
  } cases[] = {
      {R"({"stat": {"level": [0]}})", "stat object is not Array type"},
      {"not json", "Error parsing status object"},
      {R"({"status": []})", "stat array not found"},
      {R"({"stat": [{"status": [[1, [2]]]}]})", "RouteOperation load error"},
      // The first operation is sound; the second must stop the whole file.
      {R"({"stat": [{"level": [0], "status": [[1, [2]]]}, {"level": [0], "status": [[4096, [2]]]}]})",
       "destination 4096 out of range"},
      {R"({"stat": [{"level": [0], "status": [[1, [2]]]}, {"level": [0], "status": [[2, [16383]]]}]})",
       "source 16383 out of range"},
      {R"({"stat": [{"level": [0], "status": [[1, [2]]]}, {"level": [80], "status": [[2, [3]]]}]})",
       "level 80 out of range"},
      {nullptr, "error while opening file: "},
  };
  ScratchRoot root;
  daemontest::layOutFrame(root);
  {
    SramStores sram(root);
    // A value to watch: the sound first operations in the cases below would set this very route to
    // 2. Reading 5 afterwards proves that a file is checked to its end before anything is written.
    sram.routes->setSource(1, LevelMask{0}, 5);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string file = "/bad.json";
    // Removes the file of the previous case, so that the case without text really finds none.
    std::filesystem::remove(root.path(file));
    if (c.text != nullptr) root.write("/bad.json", c.text);
    const daemontest::Run run = runSwitchboard(root, {"-l", file});
    // loadMode calls abort on an error, and the test kit reports such an abnormal end as -1.
    EXPECT_EQ(run.status, -1) << run.output;
    EXPECT_NE(run.output.find(std::string("Error loading route status: ") + c.message), std::string::npos)
        << run.output;
    SramStores sram(root);
    EXPECT_EQ(sram.routes->getSource(1, 0), 5);
  }
}

TEST(SwitchboardProcess, SramSizes) {
  {
    SCOPED_TRACE("3 MiB: no destination-follow partition");
    ScratchRoot root;
    daemontest::layOutFrame(root, 0x300000);
    const daemontest::Run run = runSwitchboard(root, {"-c", "all", "-q"});
    // Missing room for destination follows is not fatal: main goes on without that store, and
    // clearStep passes over its part in silence.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Clearing Status & Protects...Done."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Clearing destFollows"), std::string::npos) << run.output;
  }
  {
    SCOPED_TRACE("1 MiB: no route status partition");
    ScratchRoot root;
    daemontest::layOutFrame(root, 0x100000);
    const daemontest::Run run = runSwitchboard(root, {"-c", "all", "-q"});
    // Without room for the route status main returns 1 before clearStep is reached, so not even a
    // "Clearing" line may appear.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("holds no routeStatus partition; not starting"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Clearing"), std::string::npos) << run.output;
  }
  {
    SCOPED_TRACE("no size file: a heap buffer of no routes");
    ScratchRoot root;
    daemontest::layOutFrame(root);
    daemontest::writeDatabase(root, kSources, kDestinations);
    std::filesystem::remove(root.path(zorvix::uioSizePath(1, 0)));
    // The heap buffer is gone when the process ends, so its content can be checked only through
    // what print mode reports.
    const daemontest::Run run = runSwitchboard(root, {"-s"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Error opening SRAM mmap file. Using ram buffer @"), std::string::npos) << run.output;
    CJSONPtr printed = printedStatus(run.output);
    ASSERT_TRUE(printed) << run.output;
    const cJSON* operation = cJSON_GetArrayItem(cJSON_GetObjectItem(printed.get(), "stat"), 0);
    // Each destination comes out with a single entry here instead of one for each of the 64
    // levels: -1 for no route, 0 for no protect.
    EXPECT_EQ(jsonToString(cJSON_GetObjectItem(operation, "status")), "[[5,[-1]],[7,[-1]],[9,[-1]]]");
    EXPECT_EQ(jsonToString(cJSON_GetObjectItem(operation, "protect")), "[[5,[0]],[7,[0]],[9,[0]]]");
  }
}

// The daemon on the bus, with the full SRAM and with the one that has no
// room for destination follows.
TEST(SwitchboardProcess, StartsOnTheBusAndStopsOnSigterm) {
  for (size_t sramBytes : {size_t(0x400000), size_t(0x300000)}) {
    SCOPED_TRACE(sramBytes);
    // The hub brings its own scratch root, and the frame, the database and the program all have to
    // use that one.
    bustest::BushubProcess hub;
    daemontest::layOutFrame(hub.root(), sramBytes);
    daemontest::writeDatabase(hub.root(), kSources, kDestinations);
    {
      SramStores sram(hub.root());
      // Set before the daemon starts: the answer below shows that it serves the routes it found in
      // the SRAM and does not begin empty.
      sram.routes->setSource(5, LevelMask{0}, 2);
    }
    zorvix::testkit::ProgramProcess switchboard(hub.root(), "Switchboard/daemon/Switchboard",
                                                {"--bus-port", std::to_string(hub.port())},
                                                "Switchboard running");
    // The request below needs a daemon that the hub already knows, so the test waits for a
    // subscription to show up there and not just for the start message.
    ASSERT_TRUE(hub.waitForSubscription("Switchboard", "tally")) << switchboard.output();

    bustest::RawClient tester(hub.port());
    tester.loginOk(1000, "tester");
    tester.subscribe({"route"});
    const std::string id = tester.newId("status");
    // The object name reads as destination 5, level 0, the route set above; hence the expected
    // "param" of 2.
    tester.sendParts("GET", "route", 1000, 1, R"({"id":")" + id + R"(","objectName":"status.5.0"})");
    ASSERT_TRUE(tester.waitForRsp(id, 200)) << switchboard.output();
    EXPECT_NE(tester.last().bodyText().find(R"("param":2)"), std::string_view::npos)
        << std::string(tester.last().bodyText());
    // An exit status of 0 shows that main returned from its wait for the signal, closed the client
    // and ended in order, instead of being killed by the signal.
    EXPECT_EQ(switchboard.stop(), 0) << switchboard.output();
  }
}

}  // namespace
