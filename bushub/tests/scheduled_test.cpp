// Messages with a send time, through the dispatcher process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "common/testing/BusTestKit.h"

using namespace bustest;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSchedulerDir = "/zelk/etc/scheduler";

// The local time `offset` from now as a header writes it (with milliseconds).
std::string timeFromNow(std::chrono::milliseconds offset) {
  const auto t = std::chrono::system_clock::now() + offset;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return TolkInternalHeader::timeToString(
      timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)});
}

std::string timedSet(const std::string& when, const std::string& id) {
  return "[\"SET\", \"route\", 12, 0, \"" + when + "\"]\n{\"id\":\"" + id + "\",\"param\":{\"x\":1}}";
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool isId(TolkInternalMessage& m, const std::string& id) { return m.getUniqueID() == id; }

TEST(BushubScheduled, AckedAtOnceListedKeptOnDiskAndDeliveredAtItsTime) {
  BushubProcess hub;
  zorvix::testkit::makeDirs(hub.root().path(kSchedulerDir));
  RawClient sender(hub.port());
  sender.loginOk(12, "sender");
  sender.subscribe({"route"});
  RawClient receiver(hub.port());
  receiver.loginOk(13, "receiver");
  receiver.subscribe({"route"});

  const auto sentAt = Clock::now();
  const std::string when = timeFromNow(700ms);
  ASSERT_TRUE(sender.sendText(timedSet(when, "t1")));
  // Acknowledged on arrival: the ACK comes before the message itself.
  ASSERT_TRUE(sender.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_ACK || isId(m, "t1"); }));
  EXPECT_EQ(sender.last().header.verb, VERB_ACK);
  EXPECT_EQ(sender.last().getUniqueID(), "t1");
  EXPECT_EQ(filesIn(hub.root().path(kSchedulerDir)).size(), 1u);

  sender.sendParts("GET", "system", 12, 0, "{\"id\":\"q\",\"param\":{\"objectName\":[\"scheduledMessages\"]}}");
  ASSERT_TRUE(sender.waitForRsp("q"));
  CJSONPtr body = parseCJSONPtr(std::string(sender.last().bodyText()));
  const cJSON* list = cJSON_GetObjectItem(cJSON_GetObjectItem(body.get(), "param"), "scheduledMessages");
  ASSERT_EQ(cJSON_GetArraySize(list), 1);
  const cJSON* entry = cJSON_GetArrayItem(list, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(entry, "id")->valuestring, "t1");
  EXPECT_STREQ(cJSON_GetObjectItem(entry, "time")->valuestring, when.c_str());
  EXPECT_EQ(cJSON_GetObjectItem(entry, "src")->valueint, 12);
  EXPECT_STREQ(cJSON_GetObjectItem(entry, "path")->valuestring, "route");

  // Routed at its time and not before, to its sender too.
  ASSERT_TRUE(receiver.waitFor([](TolkInternalMessage& m) { return isId(m, "t1"); }));
  EXPECT_GE(Clock::now() - sentAt, 600ms);
  EXPECT_TRUE(sender.waitFor([](TolkInternalMessage& m) { return isId(m, "t1"); }));
  EXPECT_TRUE(waitUntil([&] { return filesIn(hub.root().path(kSchedulerDir)).empty(); }));
}

// The listing of the timed messages waiting at the dispatcher: "id@time" each.
std::vector<std::string> scheduled(RawClient& client) {
  const std::string id = client.newId("list");
  client.sendParts("GET", "system", client.connID(), 0,
                   "{\"id\":\"" + id + "\",\"param\":{\"objectName\":[\"scheduledMessages\"]}}");
  if (!client.waitForRsp(id)) return {};
  CJSONPtr body = parseCJSONPtr(std::string(client.last().bodyText()));
  const cJSON* list = cJSON_GetObjectItem(cJSON_GetObjectItem(body.get(), "param"), "scheduledMessages");
  std::vector<std::string> out;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, list) {
    out.push_back(std::string(cJSON_GetObjectItem(entry, "id")->valuestring) + "@" +
                  cJSON_GetObjectItem(entry, "time")->valuestring);
  }
  return out;
}

TEST(BushubScheduled, KeptAcrossARestartWhilePassedAndForeignFilesAreHandled) {
  BushubProcess hub;
  const std::string dir = hub.root().path(kSchedulerDir);
  zorvix::testkit::makeDirs(dir);
  // Due long after the test: what is checked is that they are kept, in their
  // order (delivery at the time is the test above).
  const std::string when = timeFromNow(std::chrono::hours(1));
  {
    RawClient sender(hub.port());
    sender.loginOk(12, "sender");
    // Two for the same moment: each keeps a file of its own.
    sender.sendText(timedSet(when, "k1"));
    sender.sendText(timedSet(when, "k2"));
    ASSERT_TRUE(sender.waitFor([](TolkInternalMessage& m) { return isId(m, "k2"); }));
  }
  const std::vector<std::string> kept = filesIn(dir);
  ASSERT_EQ(kept.size(), 2u);
  hub.stop();
  // Left while the dispatcher was down: one whose time has passed, and files
  // that are not messages.
  hub.root().write(std::string(kSchedulerDir) + "/1000000000000", timedSet("2001-01-01T00:00:00.000", "late"));
  hub.root().write(std::string(kSchedulerDir) + "/notes.txt", "not a message");
  hub.root().write(std::string(kSchedulerDir) + "/broken", "[\"SET\", \"route\"");

  hub.restart();
  RawClient asker(hub.port());
  asker.loginOk(13, "asker");
  EXPECT_EQ(scheduled(asker), (std::vector<std::string>{"k1@" + when, "k2@" + when}));
  // The passed one is gone from the folder; the foreign files stay.
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"broken", "notes.txt"});
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(waitUntil([&] { return filesIn(dir) == expected; })) << filesIn(dir).size();
}

}  // namespace
