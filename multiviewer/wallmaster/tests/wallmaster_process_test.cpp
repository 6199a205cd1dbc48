// wallmaster as a process on a simulated 5-RU frame with nine I/O boards
// behind the link daemon: mv.conf created then read, the hub and the card
// server answering, the children it starts and reaps.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "multiviewer/cardlib/testing/NetstringClient.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardModel.h"
#include "sim/board/BoardStore.h"
#include "sim/frame/FrameLayout.h"

namespace {

using zorvix::cardtest::HubLineClient;
using zorvix::cardtest::NetstringClient;
using zorvix::testkit::ProgramProcess;

constexpr char kProgram[] = "multiviewer/wallmaster/wallmaster";
// The group captures the hub port. The card server's port comes later in the output and is picked
// out by cardPort().
constexpr char kReady[] = "wallmaster: hub on [0-9.]+:([0-9]+), card server";

// Starts the simulated link daemon for each test and leaves wallmaster to the test, which first
// prepares mv.conf and the program directory. The two processes meet through the scratch root and
// the ring name.
class WallmasterProcess : public ::testing::Test {
 protected:
  WallmasterProcess() {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = zorvix::sim::FrameKind::kFR5;
    options.ioBoards = 9;
    zorvix::sim::layOutFrame(root.dir(), options);
    root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
    zorvix::testkit::makeDirs(root.path("/tmp"));
    zorvix::testkit::makeDirs(root.path("/zelk/etc"));
    // The directory starts out empty, so a test that adds no tilecaster sees the start of that
    // child fail.
    zorvix::testkit::makeDirs(programs);
    // The frame has to be laid out before this point, as the daemon simulates the boards found
    // under root.
    link = std::make_unique<ProgramProcess>(
        root, "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase),
                                 "--ring-name", ringName},
        "QSLI serving");
  }
  ~WallmasterProcess() override {
    // wallmaster goes first because it uses the link. The semaphores and the shared memory outlive
    // their processes, so they are removed by hand, after both users are gone.
    wallmaster.reset();
    link.reset();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  std::vector<std::string> arguments(const std::vector<std::string>& extra) const {
    // Port 0 lets the system pick free ports, so tests can run side by side; the real ones are
    // read back from the output.
    std::vector<std::string> args{"--hub-port", "0", "--card-port", "0", "--listen", "127.0.0.1",
                                  "--link-reply-ms", "5000", "--record-commands", "/tmp/wallmaster-commands.log",
                                  "--program-dir", programs, "--ring-name", ringName};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void start(const std::vector<std::string>& extra = {}) {
    wallmaster = std::make_unique<ProgramProcess>(root, kProgram, arguments(extra), kReady);
  }
  int hubPort() const { return std::stoi(wallmaster->readyText()); }
  // Returns -1 when the output does not name the card server's port.
  int cardPort() const {
    std::smatch m;
    const std::string text = wallmaster->output();
    const std::regex pattern("card server on [0-9.]+:([0-9]+)");
    return std::regex_search(text, m, pattern) ? std::stoi(m[1].str()) : -1;
  }
  // A query answered over the hub: everything wallmaster did before it is
  // done.
  void roundTrip() {
    HubLineClient hub(hubPort());
    // Waits for the default width 8, so this helper does not fit a test that has changed the
    // width.
    ASSERT_TRUE(hub.send("cfg.def_glob_border_width\n"));
    ASSERT_TRUE(hub.waitForLine("cfg.def_glob_border_width=8")) << wallmaster->output();
  }
  size_t occurrences(const std::string& fragment) const {
    const std::string text = wallmaster->output();
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
  }

  zorvix::testkit::ScratchRoot root;
  // Computed from root, so root has to stay declared above it.
  std::string programs = root.path("/programs");
  // Gives each process id its own block of 64 semaphore keys, so parallel runs do not meet: pid
  // 1234 adds 78976 and gives 0x5C013480. The modulo keeps the sum within an int.
  int keyBase = 0x5C000000 + (int(getpid()) % 100000) * 64;
  std::string ringName = "/anctest.wm." + std::to_string(getpid());
  std::unique_ptr<ProgramProcess> link;
  std::unique_ptr<ProgramProcess> wallmaster;
};

TEST_F(WallmasterProcess, AMissingMvConfIsCreatedWithDefaultsAndReadQuietlyNextTime) {
  start();
  EXPECT_TRUE(wallmaster->printed("hub on 127.0.0.1:")) << "the hub, which has no login, stays on loopback";
  EXPECT_TRUE(wallmaster->printed("Error loading /zelk/etc/mv.conf: No such file or directory. Creating default file."));
  EXPECT_TRUE(wallmaster->printed("execv " + programs + "/tilecaster: No such file or directory"))
      << "a missing tilecaster is logged and the daemon goes on";
  ASSERT_TRUE(root.exists("/zelk/etc/mv.conf"));
  EXPECT_NE(root.read("/zelk/etc/mv.conf").find("cfg.def_glob_border_width=8\n"), std::string::npos);

  roundTrip();
  NetstringClient software(cardPort());
  ASSERT_TRUE(software.send(R"({"type":"device-request","slot":1})"));
  EXPECT_TRUE(software.readType("device")) << "the card server answers";

  EXPECT_EQ(wallmaster->stop(), 0) << "SIGTERM ends the loop";
  // start() builds the new process object before the assignment drops the old one, so the old one
  // is released here first.
  wallmaster.reset();
  start();
  EXPECT_TRUE(wallmaster->printed("Reading existing config file: /zelk/etc/mv.conf"));
  EXPECT_FALSE(wallmaster->printed("Creating default file.")) << wallmaster->output();

  // A hand-edited file whose last line lost its newline keeps every setting
  // it holds, that last line's too.
  EXPECT_EQ(wallmaster->stop(), 0);
  wallmaster.reset();
  // The width stands on the line without a newline and differs from the default 8. Reading back 5
  // thus proves that the last line was applied, and is why roundTrip() is not used here.
  const std::string edited = "mv_conf_version=1\ncfg.tally0_state=1\ncfg.def_glob_border_width=5";
  root.write("/zelk/etc/mv.conf", edited);
  start();
  {
    HubLineClient hub(hubPort());
    ASSERT_TRUE(hub.send("cfg.tally0_state\ncfg.def_glob_border_width\n"));
    EXPECT_TRUE(hub.waitForLine("cfg.tally0_state=1")) << wallmaster->output();
    EXPECT_TRUE(hub.waitForLine("cfg.def_glob_border_width=5")) << wallmaster->output();
  }
  EXPECT_FALSE(wallmaster->printed("Creating default file.")) << wallmaster->output();
  EXPECT_FALSE(root.exists("/zelk/etc/mv.conf.bad"));
  // Loading must not rewrite the file, not even to add the missing newline.
  EXPECT_EQ(root.read("/zelk/etc/mv.conf"), edited);

  // A file with nothing readable in it is kept beside the new file of
  // defaults, and said so in one line.
  EXPECT_EQ(wallmaster->stop(), 0);
  wallmaster.reset();
  const std::string junk = "\x8f\x13q&\xfe\n\x7f\xc3(";
  root.write("/zelk/etc/mv.conf", junk);
  start();
  // By the time wallmaster reports its ports, the damaged file has been moved and the defaults
  // written, so both can be read without waiting.
  EXPECT_EQ(root.read("/zelk/etc/mv.conf.bad"), junk);
  EXPECT_NE(root.read("/zelk/etc/mv.conf").find("cfg.def_glob_border_width=8\n"), std::string::npos);
  EXPECT_TRUE(wallmaster->printed("Error loading /zelk/etc/mv.conf: no line of it names a setting; kept as "
                                  "/zelk/etc/mv.conf.bad. Creating default file.\n"))
      << wallmaster->output();
  EXPECT_FALSE(wallmaster->printed("Error loading /zelk/etc/mv.conf: Invalid")) << "one line says it";
}

TEST_F(WallmasterProcess, NoforkWithAncProducerStartsAncfeederAloneAndReapsItOnce) {
  ASSERT_EQ(::symlink(zorvix::testkit::builtProgram("sim/ancfeeder/ancfeeder").c_str(), (programs + "/ancfeeder").c_str()),
            0);
  // This tilecaster exists and would print if it were run, so its silence below proves that the
  // start was skipped and did not merely fail.
  root.write("/programs/tilecaster", "#!/bin/sh\necho tilecaster started\n");
  ::chmod((programs + "/tilecaster").c_str(), 0755);

  const std::vector<std::string> extra{"--nofork", "--anc-producer"};
  start(extra);
  ASSERT_TRUE(wallmaster->waitForPrinted(") ended with status 0")) << wallmaster->output();
  std::smatch m;
  const std::string text = wallmaster->output();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("ancfeeder: pid ([0-9]+) argv: ([^\n]*)\n"))) << text;
  const std::string pid = m[1].str();
  // Rebuilds the expected command line: the program, its arguments, then a second --hub-port. The
  // first one still says 0, so the child learns the real port from the one appended at the end.
  std::string argv = zorvix::testkit::builtProgram(kProgram);
  for (const std::string& a : arguments(extra)) argv += " " + a;
  argv += " --hub-port " + std::to_string(hubPort());
  EXPECT_EQ(m[2].str(), argv) << "the child gets wallmaster's own command line and the hub port picked for it";
  EXPECT_TRUE(wallmaster->printed("ancfeeder (pid " + pid + ") ended with status 0"));

  // The answered query shows that the loop went on running after the child was reaped, which gives
  // a wrong restart the chance to appear before the count.
  roundTrip();
  EXPECT_EQ(occurrences("ancfeeder: pid "), 1u) << "an ended child is not started again";
  EXPECT_FALSE(wallmaster->printed("tilecaster started"));
  EXPECT_TRUE(wallmaster->printed("nofork option - tilecaster process creation bypassed"));
  // Reaped: no zombie of wallmaster's left under that pid.
  const std::string stat = zorvix::testkit::readHostFile("/proc/" + pid + "/stat");
  // An empty text means the pid is gone. A file that does exist may belong to a new process that
  // was given the same number, so just the state Z, which follows the command name in parentheses,
  // counts as a failure.
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") == std::string::npos) << stat;
}

TEST_F(WallmasterProcess, TheBistRunsToItsReleaseAndAHubClientSeesLaneOnesCounters) {
  // The failed self-test is the expected outcome here: wallmaster has to report it, leave both
  // result files and go on to serve the hub.
  start({"--bist", "--nofork"});
  ASSERT_TRUE(wallmaster->waitForPrinted("Init BIST done reset")) << wallmaster->output();
  EXPECT_TRUE(wallmaster->printed("Init UNDI BIST done. FAIL, reseting")) << "the simulated links never lock";
  EXPECT_TRUE(root.exists("/tmp/undi_bist.txt"));
  EXPECT_TRUE(root.exists("/tmp/c2c_bist.txt"));

  HubLineClient hub(hubPort());
  // The answer shows that this client is being served before the counter changes, so the line
  // published for it cannot be missed.
  ASSERT_TRUE(hub.send("enable_mon\n"));
  ASSERT_TRUE(hub.waitForLine("enable_mon=1")) << "the hub client is in";
  // Five CRC errors on lane 1's UNDI egress link 0 (FPGA 2, first entry at
  // word 248 of its status block), set while the link runs.
  zorvix::sim::BoardStore store;
  std::string error;
  // Opens the board store under the same root as the running daemon, so a register set here is
  // what wallmaster reads over the link.
  ASSERT_TRUE(store.open(root.path(zorvix::sim::kBoardStorePath), &error)) << error;
  zorvix::sim::BoardModel::setStatusRegister(store, 1, 2, 248, 5);
  // A round takes 11 x 640 ms, about 7 seconds, so 60 seconds leave room for some eight rounds on
  // a slow machine.
  EXPECT_TRUE(hub.waitForLine("iobnc0.undi_egr0.rx.undi_crcerr=5", std::chrono::seconds(60)))
      << "published with lane 1, once a round of 11 x 640 ms";
}

}  // namespace
