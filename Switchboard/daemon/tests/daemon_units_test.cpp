// The daemon's pieces in-process: the command line, the SRAM and its
// partitions, and the routed-tally passes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Switchboard/daemon/SRAM.h"
#include "Switchboard/daemon/SwitchboardOptions.h"
#include "Switchboard/daemon/TallyDistributor.h"
#include "Switchboard/daemon/tests/TallyBench.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

// ---- command line -----------------------------------------------------------------------

struct Parsed {
  // -1 lets the program go on; 0 or more is the exit code that main returns at once.
  int result;
  SwitchboardOptions options;
  std::string errors;
};

int detachCalls = 0;
// Handed to the parser as its detach function, so that -d leaves the test process in the
// foreground and the failure path is taken.
int detachFails() {
  ++detachCalls;
  return -1;
}

// Runs the parser on an argument vector shaped like main's: the program name first and a closing
// null that argc does not count. What the parser writes to its error stream is caught in a
// temporary file, of which up to 4096 bytes are kept.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "Switchboard");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here on; the program
  // name is inserted before for that reason.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Parsed parsed;
  std::FILE* err = std::tmpfile();
  parsed.result = parseSwitchboardOptions(static_cast<int>(args.size()), argv.data(), parsed.options, err, detachFails);
  // The position stands at the end after the writes, and a stream needs repositioning between
  // writing and reading.
  std::rewind(err);
  char buffer[4096];
  const size_t n = std::fread(buffer, 1, sizeof buffer, err);
  parsed.errors.assign(buffer, n);
  std::fclose(err);
  // The log limit belongs to the whole process and the options may have moved it; later tests that
  // capture the log need it open.
  zorvix::setLogMaxPriority(LOG_DEBUG);
  return parsed;
}

// -w and -n are lenient. Zero, a negative or an oversized number brings back the default (2 and
// 100), while text that is no number keeps the value so far: "-w 5 -w abc" stays 5, but "-w 5 -w
// 0" ends at 2. The last usable value wins.
TEST(SwitchboardOptions, Numbers) {
  const struct {
    std::vector<std::string> args;
    int queueDepth;
    int workers;
  } cases[] = {
      {{}, 2, 100},
      {{"-w", "0", "-n", "0"}, 2, 100},
      {{"-w", "5", "-n", "7"}, 5, 7},
      {{"-w", "5", "-w", "abc"}, 5, 100},
      {{"-w", "-3", "-n", "99999999999"}, 2, 100},
      {{"-w", "5", "-w", "0"}, 2, 100},
      {{"-n", "4", "-n", "9"}, 2, 9},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.result, -1);
    EXPECT_EQ(parsed.options.queueDepth, c.queueDepth);
    EXPECT_EQ(parsed.options.maxWorkers, c.workers);
  }
}

TEST(SwitchboardOptions, ModesPathsAndProjectOptions) {
  Parsed parsed = parse({"-c", "all", "-q", "-s", "-l", "status.json", "-p", "/tmp/x/", "-r", "/db/", "--bus-port",
                         "15001", "--tally-resend-ms", "50", "--set-pause-ms", "0"});
  ASSERT_EQ(parsed.result, -1) << parsed.errors;
  EXPECT_EQ(parsed.options.clearMode, "all");
  EXPECT_TRUE(parsed.options.quit);
  EXPECT_TRUE(parsed.options.print);
  EXPECT_EQ(parsed.options.loadFile, "status.json");
  EXPECT_EQ(parsed.options.listsDirectory, "/tmp/x/");
  EXPECT_EQ(parsed.options.databasesDirectory, "/db/");
  EXPECT_EQ(parsed.options.busPort, 15001);
  EXPECT_EQ(parsed.options.tallyResendPeriod.count(), 50);
  EXPECT_EQ(parsed.options.setPause.count(), 0);
  EXPECT_EQ(parse({}).options.busPort, 15000);
  EXPECT_EQ(parse({}).options.setPause.count(), 10);

  // The long options are strict, unlike -w and -n: a bad or missing value ends the program with 1.
  // A pause of 0 is accepted above, a port of 0 is not.
  EXPECT_EQ(parse({"--bus-port", "0"}).result, 1);
  EXPECT_EQ(parse({"--tally-resend-ms", "x"}).result, 1);
  EXPECT_EQ(parse({"--set-pause-ms", "-1"}).result, 1);
  EXPECT_EQ(parse({"--bus-port"}).result, 1);
  // Unknown options end like -h, with the help text and exit code 0. The rfind from position 0
  // makes sure that the text stands at the very start.
  for (const std::vector<std::string>& help : {std::vector<std::string>{"-h"}, {"-h", "x"}, {"-z"}, {"--nope"}}) {
    const Parsed asked = parse(help);
    EXPECT_EQ(asked.result, 0);
    EXPECT_EQ(asked.errors.rfind("Switchboard\n  OPTIONS:\n", 0), 0u) << asked.errors;
  }
}

TEST(SwitchboardOptions, DetachAndVerboseActDuringParsing) {
  LogCapture log;
  // The counter is shared by all calls of parse, so it starts from zero here.
  detachCalls = 0;
  const Parsed parsed = parse({"-d", "-v", "-q"});
  EXPECT_EQ(parsed.result, -1);
  EXPECT_EQ(detachCalls, 1);
  EXPECT_TRUE(parsed.options.quit);  // parsing went on after the failure
  EXPECT_TRUE(log.contains("Daemon Error:-1"));
  EXPECT_TRUE(log.contains("verbose logging enabled."));
}

// ---- SRAM ---------------------------------------------------------------------------------

TEST(SRAM, PartitionsOfTheMappedSize) {
  {
    ScratchRoot root;
    daemontest::layOutFrame(root);
    SRAM sram;
    EXPECT_FALSE(sram.onHeap());
    EXPECT_EQ(sram.size(), 0x400000u);
    EXPECT_EQ(sram.partition("routeStatus").data, sram.base());
    // The second partition fills the rest of the memory: 0x200000 + 0x200000 = 0x400000.
    EXPECT_EQ(sram.partition("destFollow").data, sram.base() + 0x200000);
    EXPECT_EQ(sram.partition("destFollow").size, 0x200000u);
    // Names are compared with case, and an unknown one gives an empty region.
    EXPECT_TRUE(sram.partition("DestFollow").empty());
  }
  {
    ScratchRoot root;
    // At 3 MiB the destFollow partition would end 1 MiB past the memory. It is then refused whole,
    // not shortened.
    daemontest::layOutFrame(root, 0x300000);
    LogCapture log;
    SRAM sram;
    EXPECT_FALSE(sram.partition("routeStatus").empty());
    // Checked before destFollow is asked for, so that the error below can only come from that
    // request.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(sram.partition("destFollow").empty());
    EXPECT_TRUE(log.contains("Error, requested partition size is out of range."));
  }
}

TEST(SRAM, WithoutTheSizeFileAHeapBufferOfNoRoutes) {
  ScratchRoot root;
  daemontest::layOutFrame(root);
  // Only the size file goes. That is enough to make SRAM use a heap buffer of the usual 4 MiB.
  std::filesystem::remove(root.path(zorvix::uioSizePath(1, 0)));
  LogCapture log;
  SRAM sram;
  ASSERT_TRUE(sram.onHeap());
  EXPECT_EQ(sram.size(), 0x400000u);
  EXPECT_TRUE(log.contains("Error opening /sys/class/uio/uio1/maps/map0/size: No such file or directory\n"
                           "Using RAM buffer.\n"));
  const SRAMRegion status = sram.partition("routeStatus");
  FixedSizeSRAMRouteStatus routes(status.data, status.size);
  EXPECT_EQ(routes.getSource(0, 0), -1);
  // The last destination and level of the store: the buffer must read as "no route" up to its end,
  // not just at its start.
  EXPECT_EQ(routes.getSource(4095, 79), -1);
  EXPECT_EQ(routes.getProtect(17, 3).state, 0);
  const SRAMRegion follow = sram.partition("destFollow");
  DestFollowStatus follows(follow.data, follow.size);
  EXPECT_EQ(follows.getFollow(0), -1);
}

TEST(SRAMDeathTest, AnUnreadableSizeEndsTheProcess) {
  ScratchRoot root;
  daemontest::layOutFrame(root);
  // A size file that is there but holds no number is fatal, whereas a missing one leads to the
  // heap buffer. EXPECT_DEATH runs the statement in a child process and looks for the text in its
  // stderr.
  root.write(zorvix::uioSizePath(1, 0), "zz\n");
  EXPECT_DEATH({ SRAM sram; }, "mmap: ");
}

// ---- routed-tally passes --------------------------------------------------------------

struct Recorded {
  std::vector<std::string> messages;
  std::mutex mutex;
  // Keeps the verb, a blank and the body as text, because the message belongs to the caller. The
  // lock is needed since the distributor may also send from its re-send thread.
  void add(TolkInternalMessage& m) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(std::string(verbText(m.getVerb())) + " " + jsonToString(m.getBody()));
  }
  // Empties the list as it returns it, so that each check sees just the messages sent since the
  // previous one.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(messages, {});
  }
};

TEST(TallyDistributor, ThreePassesRunAfterTheLastRedirectTwoDestinationGoes) {
  ScratchRoot root;
  LogCapture quiet;
  daemontest::TallyBench bench(root);
  TallyStatus tallies;
  Recorded sent;
  // A period of one hour keeps the re-send thread from adding passes of its own and disturbing the
  // counts.
  TallyDistributor distributor(*bench.database, *bench.routes, tallies,
                               [&](TolkInternalMessage& m) { sent.add(m); }, std::chrono::hours(1));
  CJSONPtr items = parseCJSONPtr(R"({"tally":[{"version":3,"displayID":21,"logicTally":[0,2,0,0]}]})");
  // Display 21 belongs to destination 20, which has redirect 2. Its tally can reach destination 30
  // once both carry the same source.
  tallies.updateFromJSON(items.get());
  // Written straight into the store, which has no change callback here, so nothing is sent before
  // the explicit pass. LevelMask{1} is the bench's tally level.
  bench.routes->setSource(20, LevelMask{1}, 1);
  bench.routes->setSource(30, LevelMask{1}, 1);
  distributor.updateTallyRouted(true);
  ASSERT_EQ(sent.take().size(), 1u);
  // The count stands at its full 3 while redirect-2 destinations exist, and starts to fall with
  // the first pass that finds none.
  EXPECT_EQ(distributor.pendingPasses(), 3);

  // The redirect-2 destinations go with a reload of the destinations.
  std::vector<daemontest::Row> destinations;
  for (daemontest::Row row : daemontest::kTallyDestinations) {
    // The rows stay and change only their redirect, so destination 30 and the routes in the store
    // are as before.
    if (row.redirect == 2) row.redirect = 1;
    destinations.push_back(row);
  }
  daemontest::writeDatabase(root, daemontest::kTallySources, destinations);
  bench.database->loadDatabase({SwitchboardDB::kDestinations});
  ASSERT_TRUE(bench.database->redirectTwoDestinations().empty());

  // First of the three trailing passes: no feeder is left, so the record of display 30 falls from
  // [0,2,0,0] to zeros. That is a change and goes out although changedOnly is set.
  distributor.updateTallyRouted(true);  // announces the cleared record once
  const std::vector<std::string> cleared = sent.take();
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_NE(cleared[0].find(R"("displayID":30,"logicTally":[0,0,0,0])"), std::string::npos) << cleared[0];
  EXPECT_EQ(distributor.pendingPasses(), 2);
  // Even passes that send unchanged records stay silent now, since the cleared record was dropped
  // after its announcement. They still use up the count, 2 to 0.
  distributor.updateTallyRouted(false);
  distributor.updateTallyRouted(false);
  EXPECT_EQ(distributor.pendingPasses(), 0);
  // One pass more than owed: the count must stop at 0 and not turn negative.
  distributor.updateTallyRouted(false);
  EXPECT_EQ(distributor.pendingPasses(), 0);
  EXPECT_TRUE(sent.take().empty());
}

TEST(TallyDistributor, DisplayText) {
  EXPECT_EQ(TallyDistributor::displayText("CAM 1"), "CAM 1" + std::string(11, ' '));
  // The tab, both bytes of the accented letter, 0x7F and 0x1F are dropped, not replaced by blanks:
  // 4 characters remain and 12 blanks follow. The literals are split because a hex escape would
  // otherwise take in the C or D after it.
  EXPECT_EQ(TallyDistributor::displayText("A\tB\xC3\xA9" "C\x7F\x1F" "D"), "ABCD" + std::string(12, ' '));
  EXPECT_EQ(TallyDistributor::displayText("0123456789abcdefXYZ"), "0123456789abcdef");
  EXPECT_EQ(TallyDistributor::displayText(""), std::string(16, ' '));
}

}  // namespace
