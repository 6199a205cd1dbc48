/*
 * Checks EventScheduler against a scratch folder, with a recording forwarder in the place of the
 * bus. A message goes from header text through received() into add(), waits in the schedule and in
 * a file of its own, and leaves through the forwarder when its time comes, after which its file
 * goes too. The restart tests stop one scheduler and start another on the same folder, so the
 * files are all that links the two. Delivery runs beside the test, so the send times must leave
 * room for the checks made before they are due.
 */
#include "common/testing/BusMessages.h"
#include "bushub/EventScheduler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/ITolkaMessageForwarder.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDir = "/zelk/etc/scheduler";

using RecordingForwarder = zorvix::testkit::RecordingForwarder;

timespec fromNow(std::chrono::milliseconds offset) {
  // The wall clock is used because a header carries an absolute time; a steady clock has no
  // relation to it.
  const auto t = std::chrono::system_clock::now() + offset;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Splits into whole seconds and the rest: 1,500,000,000 ns since the epoch become tv_sec 1 and
  // tv_nsec 500,000,000.
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The text of a SET whose header carries the given send time (absolute, with
// milliseconds, as a client writes it).
std::string timedText(const timespec& when, const std::string& id, const std::string& path = "route") {
  // The id goes into the JSON unescaped, so it must hold no quote or backslash.
  return "[\"SET\", \"" + path + "\", 5, 0, \"" + TolkInternalHeader::timeToString(when) + "\"]\n{\"id\":\"" + id +
         "\"}";
}

TolkInternalMessage received(const std::string& text) { return zorvix::testkit::receivedMessage(text); }

// Names are sorted because a directory iterator gives no fixed order. Folders and pipes are listed
// along with files, and a missing folder throws.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SchedulerFixture : public ::testing::Test {
 protected:
  void SetUp() override { zorvix::testkit::makeDirs(root.path(kDir)); }

  // Starts a scheduler on the folder, as the dispatcher does.
  std::unique_ptr<EventScheduler> startScheduler() {
    auto s = std::make_unique<EventScheduler>(kDir, forwarder);
    // Loading comes before start(), so size() right after a restart shows what the folder held.
    s->recreateFromDisk();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(s->start());
    return s;
  }
  // Ends the scheduler, waits for it and destroys it. The pointer is taken by reference and left
  // null, so a test can assign the next scheduler to it.
  static void stop(std::unique_ptr<EventScheduler>& s) {
    s->end();
    s->join();
    s.reset();
  }

  ScratchRoot root;
  RecordingForwarder forwarder;
};

TEST_F(SchedulerFixture, DeliversInTimeOrderKeepingArrivalOrderForEqualTimesAndOneFileEach) {
  auto scheduler = startScheduler();
  const timespec later = fromNow(400ms);
  const timespec sooner = fromNow(250ms);
  for (const char* id : {"first", "second"}) {
    auto m = received(timedText(later, id));
    ASSERT_TRUE(m.header.hasTime());
    scheduler->add(m);
  }
  // Added last but due first, so the order of delivery must come from the time and not from the
  // arrival.
  auto early = received(timedText(sooner, "early"));
  scheduler->add(early);

  // Two messages for the same moment must not share (and overwrite) a file.
  EXPECT_EQ(filesIn(root.path(kDir)).size(), 3u);
  cJSON* list = scheduler->toJSON();
  ASSERT_EQ(cJSON_GetArraySize(list), 3);
  const cJSON* head = cJSON_GetArrayItem(list, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(head, "id")->valuestring, "early");
  EXPECT_EQ(cJSON_GetObjectItem(head, "src")->valueint, 5);
  EXPECT_EQ(cJSON_GetObjectItem(head, "dest")->valueint, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(head, "path")->valuestring, "route");
  EXPECT_EQ(std::string(cJSON_GetObjectItem(head, "time")->valuestring), TolkInternalHeader::timeToString(sooner));
  EXPECT_EQ(std::string(cJSON_GetObjectItem(head, "msg")->valuestring), timedText(sooner, "early"));
  cJSON_Delete(list);

  ASSERT_TRUE(forwarder.waitFor(3));
  EXPECT_EQ(forwarder.ids(), (std::vector<std::string>{"early", "first", "second"}));
  // Not before its time (the header keeps milliseconds).
  const auto due = std::chrono::system_clock::time_point(std::chrono::seconds(sooner.tv_sec)) +
                   std::chrono::milliseconds(sooner.tv_nsec / 1000000);
  // The due time is cut to whole milliseconds, as 250,999,999 ns to 250 ms, so the fraction the
  // header drops cannot fail this check.
  EXPECT_GE(forwarder.timeOf(0), due);
  // The file may disappear a little after the forwarder has the message, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return filesIn(root.path(kDir)).empty(); }));
  EXPECT_EQ(scheduler->size(), 0u);
  stop(scheduler);
}

TEST_F(SchedulerFixture, WaitingMessagesSurviveARestartInTheirOrder) {
  auto scheduler = startScheduler();
  // Must lie beyond the stop below: the three messages have to be still waiting when the first
  // scheduler ends.
  const timespec when = fromNow(500ms);
  for (const char* id : {"a1", "a2", "a3"}) {
    auto m = received(timedText(when, id));
    scheduler->add(m);
  }
  stop(scheduler);
  ASSERT_EQ(filesIn(root.path(kDir)).size(), 3u);
  EXPECT_TRUE(forwarder.ids().empty());

  scheduler = startScheduler();
  EXPECT_EQ(scheduler->size(), 3u);
  // A message added after the restart for the same time goes after them.
  auto m = received(timedText(when, "b"));
  scheduler->add(m);
  ASSERT_TRUE(forwarder.waitFor(4));
  EXPECT_EQ(forwarder.ids(), (std::vector<std::string>{"a1", "a2", "a3", "b"}));
  EXPECT_TRUE(waitUntil([&] { return filesIn(root.path(kDir)).empty(); }));
  stop(scheduler);
}

TEST_F(SchedulerFixture, EqualTimesAndIdsKeepFilesOfTheirOwnAndArrivalOrderAcrossRestarts) {
  // Equal ids, and ids in reverse alphabetical order: neither the id nor
  // the name order may stand in for the order of arrival.
  // Far enough ahead that no restart below sees it pass.
  const timespec when = fromNow(600s);
  // The "n" value records the order of arrival, which equal ids cannot show.
  auto add = [&](EventScheduler& s, const char* id, const char* n) {
    auto m = received("[\"SET\", \"route\", 5, 0, \"" + TolkInternalHeader::timeToString(when) +
                      "\"]\n{\"id\":\"" + id + "\",\"n\":\"" + n + "\"}");
    s.add(m);
  };
  auto scheduler = startScheduler();
  add(*scheduler, "z", "1");
  add(*scheduler, "z", "2");
  add(*scheduler, "y", "3");
  stop(scheduler);
  EXPECT_EQ(filesIn(root.path(kDir)).size(), 3u);

  // The numbering goes on after a restart.
  scheduler = startScheduler();
  add(*scheduler, "x", "4");
  stop(scheduler);
  EXPECT_EQ(filesIn(root.path(kDir)).size(), 4u);

  // The delivery order, as the store lists it.
  scheduler = startScheduler();
  cJSON* list = scheduler->toJSON();
  std::vector<std::string> order;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    const std::string text = cJSON_GetObjectItem(item, "msg")->valuestring;
    // The key with its colon takes four characters and the opening quote a fifth, so "n":"3" gives
    // 3. One character is read, so the markers must stay single digits.
    order.push_back(text.substr(text.find("\"n\":") + 5, 1));
  }
  cJSON_Delete(list);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "4"}));
  stop(scheduler);
}

TEST_F(SchedulerFixture, ForeignCorruptAndPastFilesAtStart) {
  LogCapture log;
  const std::string dir = root.path(kDir);
  root.write(std::string(kDir) + "/garbage", "this is not a message\n{]");
  root.write(std::string(kDir) + "/empty", "");
  root.write(std::string(kDir) + "/badheader", "[\"NOPE\", \"x\", 1, 0, 0]\n{}");
  root.write(std::string(kDir) + "/past", timedText(timespec{946684800, 0}, "past"));
  root.write(std::string(kDir) + "/untimed", "[\"SET\", \"route\", 5, 0, 0]\n{\"id\":\"untimed\"}");
  root.write(std::string(kDir) + "/good", timedText(fromNow(200ms), "good"));
  root.write(std::string(kDir) + "/sub/inner", "x");
  // Opening a pipe for reading blocks until a writer comes, so a loader that opened it like a file
  // would hang the start.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);

  auto scheduler = startScheduler();
  EXPECT_EQ(scheduler->size(), 1u);
  ASSERT_TRUE(forwarder.waitFor(1));
  EXPECT_EQ(forwarder.ids(), std::vector<std::string>{"good"});

  // Passed and untimed messages are dropped; whatever is not a message stays.
  const std::vector<std::string> left{"badheader", "empty", "fifo", "garbage", "sub"};
  // The expected names are in sorted order, as filesIn() returns them.
  EXPECT_TRUE(waitUntil([&] { return filesIn(dir) == left; }));
  for (const char* name : {"garbage", "empty", "badheader"}) {
    EXPECT_TRUE(log.contains(dir + "/" + name + " is not a scheduled message")) << name;
  }
  EXPECT_TRUE(log.contains(dir + "/fifo is not a regular file"));
  stop(scheduler);
}

TEST_F(SchedulerFixture, MissingFolderStillDeliversAndLogs) {
  LogCapture log;
  // Undoes SetUp(): neither loading nor saving can work now, and delivery has to come from memory
  // alone.
  fs::remove_all(root.path(kDir));
  auto scheduler = startScheduler();
  EXPECT_TRUE(log.contains("Can't open /zelk/etc/scheduler"));
  auto m = received(timedText(fromNow(100ms), "nofile"));
  scheduler->add(m);
  EXPECT_TRUE(log.contains("couldn't open file"));
  ASSERT_TRUE(forwarder.waitFor(1));
  EXPECT_EQ(forwarder.ids(), std::vector<std::string>{"nofile"});
  EXPECT_FALSE(fs::exists(root.path(kDir)));
  stop(scheduler);
}

TEST_F(SchedulerFixture, FileNamesAreSafeAndOrderedByTime) {
  auto scheduler = startScheduler();
  // The later message is added first, so the sorted names can only match if they begin with the
  // time.
  auto m1 = received(timedText(fromNow(60s), "../../etc/passwd"));
  auto m2 = received(timedText(fromNow(30s), ".hidden/x"));
  scheduler->add(m1);
  scheduler->add(m2);
  const auto names = filesIn(root.path(kDir));
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) {
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_NE(n[0], '.');
  }
  // A slash in the id becomes an underscore, so ".hidden/x" appears as ".hidden_x", behind a
  // prefix that keeps the dot from coming first.
  EXPECT_NE(names[0].find("-.hidden_x"), std::string::npos);  // the sooner one sorts first
  EXPECT_NE(names[1].find(".._.._etc_passwd"), std::string::npos);
  // Ending does not wait for a message an hour (or a minute) ahead.
  const auto before = std::chrono::steady_clock::now();
  stop(scheduler);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  // Stopping leaves the files of undelivered messages in place for the next start.
  EXPECT_EQ(filesIn(root.path(kDir)).size(), 2u);
}

}  // namespace
