/*
 * Covers the path prefix taken from ZORVIX_ROOT, the runners that execute, record or log commands,
 * and the capture of log lines. The environment variable and the installed command runner are
 * shared by the whole process, so a test that changes them has to put them back or later tests see
 * the leftovers. A scratch root does this for the variable when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/CommandLogRunner.h"
#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace zorvix;

TEST(Paths, RootPrefixIsAppliedToAbsolutePathsOnly) {
  // The trailing slash must not be doubled when an absolute path is joined on.
  setenv("ZORVIX_ROOT", "/scratch/root/", 1);
  EXPECT_EQ(rootedPath("/zelk/etc/network.conf"), "/scratch/root/zelk/etc/network.conf");
  EXPECT_EQ(rootedPath("relative/file"), "relative/file");
  unsetenv("ZORVIX_ROOT");
  EXPECT_EQ(rootedPath("/tmp/eeprom"), "/tmp/eeprom");
}

TEST(Paths, ScratchRootInstallsAndRestores) {
  unsetenv("ZORVIX_ROOT");
  std::string dir;
  {
    testkit::ScratchRoot root;
    // Copied because the root is destroyed before the folder is looked for again.
    dir = root.dir();
    root.write("/zelk/etc/deviceName", "frame-1\n");
    EXPECT_EQ(rootedPath("/zelk/etc/deviceName"), dir + "/zelk/etc/deviceName");
    EXPECT_EQ(root.read("/zelk/etc/deviceName"), "frame-1\n");
  }
  // The variable was unset beforehand, so restoring means removing it, not leaving it empty.
  EXPECT_EQ(std::getenv("ZORVIX_ROOT"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(CommandRunner, RunsArgumentVectorWithoutShell) {
  SystemCommandRunner runner;
  // A shell would expand the variable and split at the semicolon.
  CommandResult r = runner.run({"/bin/echo", "$HOME; rm -rf /"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.output, "$HOME; rm -rf /\n");
  // 127 is also what a shell reports for a command it cannot find.
  EXPECT_EQ(runner.run({"/nonexistent/program"}).exitStatus, 127);
  EXPECT_EQ(runner.run({"/bin/false"}).exitStatus, 1);
}

TEST(CommandRunner, StartReturnsWhileTheCommandRuns) {
  testkit::ScratchRoot root;
  // sh -c takes the words after its script as $0 and $1, so this path is $0 and the marker is $1.
  const std::string goAhead = root.path("/go");
  const std::string marker = root.path("/started");
  SystemCommandRunner runner;
  // The command outlives the call: start() must not wait for it, nor for its
  // output stream to close. It waits (30 s at most) for the go-ahead that is
  // given only after start() has returned, then writes its marker whole:
  // had start() waited for it, the marker would be there at the first look.
  CommandResult r = runner.start({"/bin/sh", "-c",
                                  "i=0; while [ ! -e \"$0\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
                                  "echo done > \"$1.part\" && mv \"$1.part\" \"$1\"",
                                  goAhead, marker});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(root.exists("/started")) << "start() waited for the command";
  // The script only tests that the file exists, so it needs no content.
  root.write("/go", "");
  ASSERT_TRUE(testkit::waitUntil([&] { return root.exists("/started"); }))
      << "the started command wrote no marker after its go-ahead";
  EXPECT_EQ(root.read("/started"), "done\n");
  // A program that cannot be executed is still reported, although start() does not wait for one
  // that can.
  EXPECT_EQ(runner.start({"/nonexistent/program"}).exitStatus, 127);
}

TEST(CommandRunner, RecorderAnswersFromScript) {
  auto rec = std::make_shared<RecordingCommandRunner>();
  // One scripted answer serves one command: the first gets 3, the second finds none left and gets
  // 0.
  rec->script({3, "out"});
  setCommandRunner(rec);
  EXPECT_EQ(commandRunner().run({"/etc/init.d/S40network", "restart"}).exitStatus, 3);
  EXPECT_EQ(commandRunner().run({"sync"}).exitStatus, 0);
  ASSERT_EQ(rec->commands().size(), 2u);
  EXPECT_EQ(rec->commands()[0][1], "restart");
  setCommandRunner(nullptr);
}

TEST(Log, CaptureReceivesFormattedLines) {
  testkit::LogCapture capture;
  zlog(LOG_USER | LOG_WARNING, "value %d of %s", 7, "x");
  // Long enough to show up a fixed-size formatting buffer that cuts the line.
  std::string longText(3000, 'a');
  zlog(LOG_INFO, "%s", longText.c_str());
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "value 7 of x");
  EXPECT_EQ(capture.lines()[1].size(), 3000u);
}

TEST(CommandRunner, BareNamesAreRefusedUnderAPathRoot) {
  SystemCommandRunner runner;
  {
    testkit::ScratchRoot root;
    testkit::LogCapture log;
    // "true" would be looked up on the host's PATH.
    EXPECT_EQ(runner.run({"true"}).exitStatus, -1);
    // -1 stands for a refusal, unlike the 127 of a program that was not found.
    EXPECT_EQ(runner.start({"true"}).exitStatus, -1);
    EXPECT_TRUE(log.contains("not running \"true\": a command without a path would reach the host under the path root"));
    EXPECT_EQ(runner.run({"/bin/true"}).exitStatus, 0);
  }
  // The scratch root is gone by now, so the same bare name is looked up and run.
  EXPECT_EQ(runner.run({"true"}).exitStatus, 0);
}

TEST(CommandRunner, LogRunnerAppendsOneJsonArrayPerCommandUnderTheRoot) {
  testkit::ScratchRoot root;
  // The path is given without the root, yet the log is read back under it: the runner adds the
  // prefix itself.
  CommandLogRunner runner("/tmp/commands.log");
  testkit::makeDirs(root.path("/tmp"));
  EXPECT_EQ(runner.run({"/sbin/reboot"}).exitStatus, 0);
  EXPECT_EQ(runner.start({"/usr/bin/slptool", "register", "a\"b\\c\n\x01"}).exitStatus, 0);
  EXPECT_EQ(root.read("/tmp/commands.log"),
            "[\"/sbin/reboot\"]\n[\"/usr/bin/slptool\",\"register\",\"a\\\"b\\\\c\\u000a\\u0001\"]\n");
}
