// The children wallmaster starts are reaped by it; the commands it runs are
// waited for by their runner, which still sees their exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/wallmaster/Processes.h"
#include "platform/CommandRunner.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

namespace {

TEST(WallmasterChildren, OnlyItsOwnChildrenAreReaped) {
  zorvix::testkit::ScratchRoot root;
  zorvix::testkit::LogCapture log;
  log_open("MV", 0, LOG_LOCAL6, 7);
  eventloop* loop = eventloop_new();
  // The callback does nothing; the timer gives the loop regular events, so the wait below does not
  // hang on the child's signal alone.
  eventloop_set_timer(loop, 0, 20000, [](void*) {}, nullptr);
  ASSERT_EQ(wm_signals_install(loop), 0);
  const std::string dir = root.path("/programs");
  // The status 7 differs from the 3 of the commands below, so a status credited to the wrong
  // process would show.
  root.write("/programs/ancfeeder", "#!/bin/sh\nexit 7\n");
  ::chmod((dir + "/ancfeeder").c_str(), 0755);

  char name[] = "wallmaster";
  char* argv[] = {name, nullptr};
  const pid_t pid = wm_start_child(dir, "ancfeeder", argv);
  ASSERT_GT(pid, 0);
  zorvix::SystemCommandRunner runner;
  // ancfeeder may end at any point during these runs. A reaper that waited for whatever child had
  // ended could take a command's status before its runner read it; twenty runs give that a chance
  // to happen.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(runner.run({"/bin/sh", "-c", "exit 3"}).exitStatus, 3) << "run " << i << ": the command's status was taken";
  const std::string ended = "ancfeeder (pid " + std::to_string(pid) + ") ended with status 7";
  EXPECT_TRUE(zorvix::testkit::waitUntil([&] {
    eventloop_once(loop);
    return log.contains(ended);
  }, std::chrono::seconds(20)));

  // A failed exec is reported to the caller as -1, with the reason in the log, and not as a child
  // that started and ended.
  EXPECT_EQ(wm_start_child(dir, "tilecaster", argv), -1);
  EXPECT_TRUE(log.contains("execv " + dir + "/tilecaster: No such file or directory"));
  eventloop_free(loop);
}

}  // namespace
