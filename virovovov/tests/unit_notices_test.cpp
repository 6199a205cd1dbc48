// What virovovov tells the frame, in process: the locate alarm through a real
// bushub to a subscriber of "system" (and what a bus that is missing or
// misbehaves costs), the frame-name datagram on a UDP socket of the test's
// own, and slptool's arguments.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/testing/BusTestKit.h"
#include "platform/testing/FreePort.h"
#include "platform/testing/ScratchRoot.h"
#include "virovovov/UnitNotices.h"
#include "virovovov/tests/UdpReceiver.h"

using namespace std::chrono_literals;
using bustest::BushubProcess;
using bustest::RawClient;
using virovovov::BusNotices;
using virovovov::NoticeSettings;
using virovovov::tests::UdpReceiver;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

NoticeSettings onBus(int busPort) {
  NoticeSettings settings;
  settings.busPort = busPort;
  settings.connectTimeout = 300ms;
  return settings;
}

// Fails instead of hanging when `call` does not come back (the thread is
// then left behind).
bool returns(const std::function<void()>& call) {
  auto task = std::make_shared<std::packaged_task<void()>>(call);
  auto done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return done.wait_for(zorvix::testkit::kProcessDeadline) == std::future_status::ready;
}

const cJSON* member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

TEST(LocateAlarm, OnAndOffReachASubscriberOfSystemAndTheConnectionCloses) {
  BushubProcess bus;
  RawClient client(bus.port());
  client.loginOk(77, "tester");
  client.subscribe({"system"});
  LogCapture log;
  BusNotices notices(onBus(bus.port()), nullptr);
  int sent = 0;
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    notices.sendLocate(on);
    ++sent;
    ASSERT_TRUE(client.waitFor([](TolkInternalMessage& m) { return m.header.verb == VERB_NOT && m.header.src == 99; }))
        << bus.output();
    TolkInternalMessage& m = client.last();
    EXPECT_EQ(m.header.path, "system");
    // Printed formatted, with nothing but the alarm in it.
    EXPECT_NE(m.bodyText().find("\n\t\"alarm\":"), std::string_view::npos) << m.bodyText();
    const cJSON* body = m.getBody();
    ASSERT_EQ(cJSON_GetArraySize(body), 1) << m.bodyText();
    const cJSON* alarm = member(member(body, "alarm"), "alarm");
    ASSERT_TRUE(cJSON_IsObject(alarm)) << m.bodyText();
    EXPECT_STREQ(cJSON_GetStringValue(member(alarm, "severity")), "MESSAGE");
    EXPECT_STREQ(cJSON_GetStringValue(member(alarm, "message")), "Locate");
    EXPECT_EQ(cJSON_IsTrue(member(alarm, "active")), on);
    const cJSON* blink = member(alarm, "blink");
    if (on) {
      ASSERT_EQ(cJSON_GetArraySize(blink), 3) << m.bodyText();
      const char* colours[] = {"255,0,0", "0,255,0", "0,0,255"};
      for (int i = 0; i < 3; ++i) {
        const cJSON* step = cJSON_GetArrayItem(blink, i);
        EXPECT_STREQ(cJSON_GetStringValue(member(step, "color")), colours[i]);
        EXPECT_EQ(cJSON_GetNumberValue(member(step, "duration")), 500);
      }
    } else {
      EXPECT_EQ(blink, nullptr) << m.bodyText();
    }
    // The call returned only once its connection was closed; the bus sees it go.
    EXPECT_TRUE(bus.process().waitForPrinted("~TolkInternalConnection Disconnected. Done", sent)) << bus.output();
  }
  EXPECT_TRUE(log.contains("Message send timer complete. Stopping service."));
}

// A bus that is not there, refuses the login, closes at once or never
// answers: each call ends (the connect time-out at the latest).
TEST(LocateAlarm, AMissingOrMisbehavingBusCostsAtMostTheConnectTimeOut) {
  ScratchRoot root;
  root.write("/tmp/password", "secret\n");
  BushubProcess guarded({"--password-file", root.path("/tmp/password")});

  // Accepts and closes at once.
  const int closing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int port = zorvix::testkit::freePort();
  {
    const int yes = 1;
    ::setsockopt(closing, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(closing, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(closing, 8), 0);
  }
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop) {
      pollfd p{closing, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) ::close(::accept(closing, nullptr, nullptr));
    }
  });
  // Listens and never reads: the connection is made by the kernel alone.
  const int silentPort = zorvix::testkit::freePort();
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    const int yes = 1;
    ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(silentPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
  }

  const struct {
    const char* bus;
    int port;
    const char* logged;
  } cases[] = {
      {"none", zorvix::testkit::freePort(), "Connect timeout. Stopping service."},
      {"refusing the login", guarded.port(), "Disconnected."},
      {"closing at once", port, "Disconnected."},
      {"never answering", silentPort, "Message send timer complete. Stopping service."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    LogCapture log;
    BusNotices notices(onBus(c.port), nullptr);
    ASSERT_TRUE(returns([&] { notices.sendLocate(true); }));
    EXPECT_TRUE(log.contains(c.logged));
  }
  EXPECT_TRUE(guarded.process().waitForPrinted("login refused for connID 99")) << guarded.output();
  stop = true;
  closer.join();
  ::close(closing);
  ::close(silent);
}

TEST(LocateAlarm, AnExceptionFromTheClientIsLoggedAndTheCallReturns) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own memory checks open a pipe, which this test leaves
  // them no descriptor for; the normal build runs it.
  GTEST_SKIP() << "the sanitizers need the descriptors this test uses up";
#endif
  BusNotices notices(onBus(zorvix::testkit::freePort()), nullptr);
  // No descriptor left for the client's event loop.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> held;
  rlimit tight = saved;
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  LogCapture log;
  notices.sendLocate(true);
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(log.contains("Error!! -- ")) << (log.lines().empty() ? "" : log.lines().back());
}

TEST(FrameNameDatagram, FrameTextCounterEscapingAndLengthLimit) {
  // The exact frame: length, header line with a blank after each comma, body without.
  const std::string text = "[\"SET\", \"system\", 10, 0, 0]\n{\"id\":\"0@walkudp\",\"param\":{\"frameName\":\"Alpha\"}}";
  EXPECT_EQ(virovovov::busNotificationFrame("SET", "system", "frameName", "Alpha", 0),
            std::to_string(text.size()) + ":" + text + ";");

  UdpReceiver receiver;
  NoticeSettings settings;
  settings.namePort = receiver.port();
  BusNotices notices(settings, nullptr);
  LogCapture log;
  const std::string quoted = "St\"udio\\ 1";
  notices.announceFrameName(quoted);
  notices.announceFrameName(std::string(1000, 'x'));  // too long: counted, not sent
  notices.announceFrameName("Beta");
  for (const auto& [id, name] : {std::pair<const char*, std::string>{"0@walkudp", quoted}, {"2@walkudp", "Beta"}}) {
    SCOPED_TRACE(name);
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram) << "no datagram";
    const size_t colon = datagram->find(':');
    ASSERT_NE(colon, std::string::npos);
    ASSERT_EQ(datagram->back(), ';');
    const std::string frameText = datagram->substr(colon + 1, datagram->size() - colon - 2);
    EXPECT_EQ(std::stoul(datagram->substr(0, colon)), frameText.size());
    const size_t newline = frameText.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(frameText.substr(0, newline), "[\"SET\", \"system\", 10, 0, 0]");
    CJSONPtr body(cJSON_Parse(frameText.substr(newline + 1).c_str()));
    ASSERT_TRUE(body) << frameText;
    EXPECT_STREQ(cJSON_GetStringValue(member(body.get(), "id")), id);
    EXPECT_EQ(cJSON_GetStringValue(member(member(body.get(), "param"), "frameName")), name);
  }
  EXPECT_TRUE(log.contains("locate cant send notification - packet too long. (1071)"));
}

TEST(SlpRegistration, ServiceUrlAndAttributeList) {
  EXPECT_EQ(virovovov::slpServiceUrl(0x0A000009, 5000), "service:broadcast-equipment:qzips://10.0.0.9:5000");
  const struct {
    const char* serial;
    const char* attributes;
  } cases[] = {
      {"ZX00000001", "(node-id=qz-ZX00000001),(node-name=raruz)"},
      // SLP's reserved characters cannot end the attribute early.
      {"A,B)(x=y", "(node-id=qz-A\\2CB\\29\\28x\\3Dy),(node-name=raruz)"},
      {"12345678901234", "(node-id=qz-1234567890123),(node-name=raruz)"},
  };
  for (const auto& c : cases) EXPECT_EQ(virovovov::slpAttributes(c.serial), c.attributes) << c.serial;
}

}  // namespace
