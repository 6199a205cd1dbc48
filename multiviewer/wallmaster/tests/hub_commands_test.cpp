// The command lines of the hub as the store hands them over, one at a time
// on the test's thread, with the timer's ticks driven by hand: delayed
// lines, pauses, comments, the reboot, and the settings reset and save
// through a real hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "multiviewer/wallmaster/HubCommands.h"
#include "multiviewer/wallmaster/tests/CardHarness.h"
#include "platform/testing/CommandRecorder.h"

namespace {

using namespace wallmastertest;
using std::chrono::milliseconds;
using Commands = std::vector<std::vector<std::string>>;

// Each wait, with how many commands had run before it.
std::vector<std::pair<milliseconds, size_t>> gWaits;
// Feeds command lines straight to the store and calls the delay queue's tick by hand, so nothing
// waits in real time. The fixture swaps the sleep function for recordWait, which notes each wait
// next to the number of commands run so far; this pointer gives it access to the fixture's
// recorder, since a plain function carries no state. The last test instead uses a full Card and
// real hub traffic to follow a settings reset through to the file.
const zorvix::testkit::CommandRecorder* gRecorder = nullptr;
void recordWait(milliseconds d) { gWaits.emplace_back(d, gRecorder ? gRecorder->runner()->commands().size() : 0); }

class HubCommandLines : public ::testing::Test {
 protected:
  HubCommandLines() {
    settings.mv.loop = loop;
    install_hub_commands(&settings.mv);
    gWaits.clear();
    gRecorder = &recorder;
    hub_commands_set_sleep(recordWait);
  }
  // The body runs before the members are destroyed, so the hub commands are reset while the
  // settings and recorder they use still exist.
  ~HubCommandLines() override {
    hub_commands_set_sleep(nullptr);
    hub_commands_reset();
    gRecorder = nullptr;
    eventloop_free(loop);
  }
  int borderWidth() const { return settings.mv.border_width->value; }
  Commands commands() const { return recorder.commandsOnFrame(settings.root.dir()); }

  Settings settings;
  zorvix::testkit::CommandRecorder recorder;
  eventloop* loop = eventloop_new();
};

TEST_F(HubCommandLines, ADelayedLineIsAppliedWhenItsTicksRunOut) {
  // Extra blanks after the count are skipped. The width keeps its default of 8 through ticks 1 and
  // 2 and changes on the third.
  hubLine("+ 3   cfg.def_glob_border_width=4");
  for (int tick = 1; tick <= 2; ++tick) {
    delay_queue_tick();
    EXPECT_EQ(borderWidth(), 8) << "tick " << tick;
  }
  delay_queue_tick();
  EXPECT_EQ(borderWidth(), 4);
  EXPECT_EQ(delay_queue_pending(), 0);

  hubLine("+ 1 id.do1_name=100%s%n");
  delay_queue_tick();
  EXPECT_STREQ(param_get_str(settings.mv.do1_name), "100%s%n") << "a '%' is text, not a format";
}

TEST_F(HubCommandLines, ADelayThatIsNotAPositiveNumberOrHasNoLineQueuesNothing) {
  // Covers zero, negative and non-numeric counts, then a count with no line, with blanks alone,
  // and no count at all.
  for (const char* line : {"+ 0 cfg.def_glob_border_width=4", "+ -2 cfg.def_glob_border_width=4",
                           "+ x cfg.def_glob_border_width=4", "+ 5", "+ 5   ", "+"}) {
    hubLine(line);
    EXPECT_EQ(delay_queue_pending(), 0) << line;
  }
  delay_queue_tick();
  EXPECT_EQ(borderWidth(), 8);
}

TEST_F(HubCommandLines, TheTwentyFirstPendingLineIsDroppedWithItsLogLine) {
  for (int i = 0; i < kDelaySlots + 1; ++i) hubLine("+ 5 smpte.status=" + std::to_string(i));
  EXPECT_EQ(delay_queue_pending(), kDelaySlots);
  EXPECT_TRUE(settings.log.contains("no free slots in delay queue, dropping: <smpte.status=20>"));
  EXPECT_FALSE(settings.log.contains("dropping: <smpte.status=19>"));
}

TEST_F(HubCommandLines, MdelayWaitsItsMillisecondsAndIgnoresNothingOrLess) {
  for (const char* line : {"mdelay", "mdelay 0", "mdelay -5", "mdelay x", "mdelay 0x10", "mdelay 2500"}) hubLine(line);
  // Of the six lines just the last two wait. 0x10 is read as hexadecimal, giving 16 ms.
  ASSERT_EQ(gWaits.size(), 2u);
  EXPECT_EQ(gWaits[0].first, milliseconds(16));
  EXPECT_EQ(gWaits[1].first, milliseconds(2500));
}

TEST_F(HubCommandLines, ACommentNeedsItsBlankElseItIsAnUnknownKey) {
  // Drops what registration logged, so the empty list below speaks for the two comments alone.
  settings.log.clear();
  hubLine("# head0.layout=x.lay");
  hubLine("// cfg.def_glob_border_width=4");
  EXPECT_EQ(settings.log.lines(), std::vector<std::string>{});
  EXPECT_EQ(borderWidth(), 8);
  hubLine("#text");
  EXPECT_TRUE(settings.log.contains("parse_cb: Key not found <#text>"));
}

TEST_F(HubCommandLines, OneQuitIsOnlyAnnouncedTheSecondSyncsPausesAndReboots) {
  hubLine("quit");
  EXPECT_FALSE(settings.log.contains("slot0_quit"));
  // The first quit put a slot0_quit line in the delay queue. It comes out on this tick, and the
  // store logs it as an unknown key; the loop goes on and no command runs.
  delay_queue_tick();
  EXPECT_TRUE(settings.log.contains("parse_cb: Key not found <slot0_quit>"));
  EXPECT_EQ(loop->quit, 0);
  EXPECT_EQ(commands(), Commands{});

  hub_commands_set_reboot_pause(milliseconds(2000));
  hubLine("quit=1");
  // The second quit counts even in the form "quit=1". It ends the loop with 3, the value main
  // prints as its reason.
  EXPECT_EQ(loop->quit, 3);
  EXPECT_EQ(commands(), (Commands{{"/bin/sync"}, {"/sbin/reboot"}}));
  ASSERT_EQ(gWaits.size(), 1u);
  EXPECT_EQ(gWaits[0], std::make_pair(milliseconds(2000), size_t{1})) << "the pause falls between sync and reboot";
}

TEST_F(HubCommandLines, CoreConfigSaveSyncs) {
  hubLine("core_config_save");
  EXPECT_EQ(commands(), (Commands{{"/bin/sync"}}));
}

// The resets through a hub: every client sees the defaults come back.
TEST(HubCommandResets, DefaultRestoresTheDefaultsAndWritesTheFileAtOnce) {
  Card card;
  ASSERT_TRUE(card.ready());
  // The harness does not install the hub commands, so they are added while the loop is stopped.
  card.paused([&] { install_hub_commands(&card.mv); });
  HubLineClient hub(card.hubPort);
  ASSERT_TRUE(hub.send("cfg.def_glob_border_width=4\n"));
  // Waiting for the tally width, which follows the border width, shows that the first change has
  // been carried through.
  ASSERT_TRUE(hub.waitForLine("cfg.def_glob_tally_border_width=4"));
  // Removes the file written at start, so a later one can only come from a save.
  card.paused([&] { ::unlink(card.root.path(kMvConfPath).c_str()); });

  ASSERT_TRUE(hub.send("config.default\n"));
  ASSERT_TRUE(hub.waitForLine("loading_factory_defaults=0"));
  EXPECT_FALSE(card.root.exists(kMvConfPath)) << "config.default leaves the file to the save countdown";

  ASSERT_TRUE(hub.send("cfg.def_glob_border_width=6\ndefault\n"));
  std::vector<std::string> lines;
  bool ok = true;
  // Collects lines up to the save announcement; a failed read ends the loop as well.
  for (std::string line; ok && line != "debug Configuration saved to flash.";) {
    line = hub.readLine(&ok);
    lines.push_back(line);
  }
  ASSERT_TRUE(ok) << "no save announcement";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cfg.def_glob_border_width=8"), lines.end());
  // The reset's end is the line right before the announcement, so the file is written with the
  // defaults already back. The width of 6 sent just before must therefore appear as 8.
  EXPECT_EQ(lines[lines.size() - 2], "loading_factory_defaults=0");
  EXPECT_NE(card.file().find("cfg.def_glob_border_width=8\n"), std::string::npos) << card.file();
}

}  // namespace
