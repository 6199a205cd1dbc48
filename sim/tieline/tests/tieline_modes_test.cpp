// The stand-in's answering modes, against a test dispatcher that plays the
// route controller.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/testing/TestDispatcher.h"
#include "sim/tieline/TielineService.h"

namespace {

using namespace std::chrono_literals;
using zorvix::testkit::DispatchedMessage;
using zorvix::testkit::TestDispatcher;

// The name becomes the suffix of the test's name, so it must be unique in the table and made of
// characters googletest accepts there.
struct ModeCase {
  const char* name;
  TielineMode mode;
  // The RSP to the take, or "" when none may come.
  const char* answer;
};

class TielineModes : public ::testing::TestWithParam<ModeCase> {};

// Frames one message as a JSON header array, a newline and the body; the take below gets the
// header ["SET", "device.tieline", 1, 0, 0]. A failed ASSERT leaves only this helper, so the test
// itself runs on to its next wait.
void sendText(TestDispatcher& bus, const std::string& verb, const std::string& path, int src, int dst,
              const std::string& body) {
  ASSERT_TRUE(bus.sendRaw(frameMessage("[\"" + verb + "\", \"" + path + "\", " + std::to_string(src) + ", " +
                                       std::to_string(dst) + ", 0]\n" + body)));
}

TEST_P(TielineModes, AnswerTheTakeAsTheModeSays) {
  TestDispatcher bus;
  TielineSettings settings;
  settings.mode = GetParam().mode;
  settings.status = 494;
  TielineService service("127.0.0.1", bus.port(), settings);
  service.setReconnectPeriod(20ms);
  service.connect();
  // The take must not go out before the service has sent its subscriptions; clearing the messages
  // afterwards leaves only what follows the take to be examined.
  ASSERT_TRUE(bus.waitFor([](const auto& all) {
    for (const auto& m : all) {
      if (m.bodyText.find("subscribeList") != std::string::npos) return true;
    }
    return false;
  }));
  bus.clearMessages();

  sendText(bus, "SET", "device.tieline", 1, 0,
           R"({"id":"take-1","param":{"1.0":"2","1.1":"3"},"userID":3,"sessionID":""})");
  // A marker: the service answers it after anything it sends for the take.
  sendText(bus, "GET", "system", 1, 120, R"({"id":"marker","param":{"objectName":["moduleReady"]}})");
  // Once the marker's answer is here, any answer to the take has arrived too, so silence can be
  // checked without a fixed delay.
  ASSERT_TRUE(bus.waitFor([](const auto& all) {
    for (const auto& m : all) {
      if (m.bodyString("id") == "marker") return true;
    }
    return false;
  }));
  std::vector<std::string> answers;
  for (const DispatchedMessage& m : bus.messages()) {
    // Skips the answer to the marker, which comes on "system".
    if (m.path != "device.tieline") continue;
    EXPECT_EQ(m.verbText(), "RSP");
    EXPECT_EQ(m.dst, 1);
    answers.push_back(m.bodyText);
  }
  if (*GetParam().answer == '\0') {
    EXPECT_TRUE(answers.empty());
  } else {
    // Comparing the whole list demands exactly one answer, and comparing text makes the order of
    // the JSON keys count as well.
    EXPECT_EQ(answers, std::vector<std::string>{GetParam().answer});
  }
}

// In the WrongValue case source 2 comes back as 3 and source 3 as 4, so neither level confirms
// what was asked although the status is 200.
const ModeCase kModes[] = {
    {"Ok", TielineMode::kOk,
     R"({"id":"take-1","requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":{"1.0":"2","1.1":"3"}})"},
    {"GivenStatus", TielineMode::kStatus,
     R"({"id":"take-1","requestCommand":"SET","statusCode":494,"statusMsg":"No Resource","param":{"1.0":"2","1.1":"3"}})"},
    {"WrongValue", TielineMode::kWrong,
     R"({"id":"take-1","requestCommand":"SET","statusCode":200,"statusMsg":"OK","param":{"1.0":"3","1.1":"4"}})"},
    {"Silent", TielineMode::kSilent, ""},
};

INSTANTIATE_TEST_SUITE_P(Modes, TielineModes, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TielineModeNames, ReadBack) {
  for (TielineMode mode :
       {TielineMode::kOk, TielineMode::kStatus, TielineMode::kWrong, TielineMode::kSilent, TielineMode::kForward}) {
    TielineMode read = TielineMode::kOk;
    ASSERT_TRUE(parseTielineMode(tielineModeName(mode), read));
    EXPECT_EQ(read, mode);
  }
  // Names are case-sensitive, and a refused one leaves the caller's mode alone. Starting from
  // kSilent makes a stray write of kOk show.
  TielineMode unchanged = TielineMode::kSilent;
  EXPECT_FALSE(parseTielineMode("OK", unchanged));
  EXPECT_EQ(unchanged, TielineMode::kSilent);
}

}  // namespace
