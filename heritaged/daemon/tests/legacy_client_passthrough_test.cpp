// The bus client's frame name and readiness, as the passthrough clients see
// them: the frame name is heritaged's unit name in its ONLINE_RSP, and a
// "systemReady" true announces every client again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "heritaged/daemon/QZLegacyClient.h"
#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/passthrough/PassthroughServer.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"

using namespace std::chrono_literals;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

namespace {

// The client, its sends recorded instead of going to a dispatcher.
class RecordingLegacyClient : public QZLegacyClient {
 public:
  // The empty device leaves out the HBus point, and `false` starts the client as active, so the
  // fixture itself calls connectToThirdPartySystem.
  explicit RecordingLegacyClient(const std::string& databases)
      : QZLegacyClient("127.0.0.1", 1, kClientName, "", false, databases) {}
  // The passthrough server's threads send through sendMessage below: stop
  // them while this class's members are still here.
  ~RecordingLegacyClient() override {
    // The same calls in ~QZLegacyClient come too late: by then this override of sendMessage no
    // longer applies and the list is gone.
    close();
    clearProtocolHandlers();
  }
  int sendMessage(TolkInternalMessage& message) override {
    // The printed text is allocated by cJSON and may be null. It is copied into the list, as an
    // empty string if null, and then released with cJSON_free.
    char* text = cJSON_PrintUnformatted(message.getBody());
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.getVerb() == VERB_NOT) nots_.push_back(text ? text : "");
    cJSON_free(text);
    return 0;
  }
  // Counts messages, not occurrences: a body that holds the fragment twice adds one.
  size_t announcements(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const std::string& body : nots_) n += body.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> nots_;
};

// Builds a message as bytes: a header array on the first line, the JSON body after it. Copying the
// string's characters leaves out its terminating zero, so one is added.
TolkInternalMessage systemNOT(const std::string& body) {
  const std::string text = "[\"NOT\", \"system\", 1, 2, 0]\n" + body;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  return TolkInternalMessage(std::move(bytes));
}

// Reads at most `n` bytes and leaves the rest in the socket, so a later read starts where this one
// stopped. The result is shorter if the peer closes, an error occurs or the wait runs out; callers
// have to check its length.
std::string readSome(int fd, size_t n) {
  std::string out;
  waitUntil([&] {
    pollfd p{fd, POLLIN, 0};
    char buffer[512];
    // The zero timeout makes each look at the socket return at once; the waiting is left to
    // waitUntil.
    if (::poll(&p, 1, 0) > 0) {
      const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), MSG_DONTWAIT);
      if (got <= 0) return true;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out.size() >= n;
  });
  return out;
}

class LegacyClientPassthrough : public ::testing::Test {
 protected:
  // The order counts: the factory is set before connectToThirdPartySystem passes it to the
  // manager, and cacheReady comes last because it looks for managers already in the handler list.
  LegacyClientPassthrough() {
    std::filesystem::create_directories(root.path("/zelk/etc/active_connectionPoint"));
    root.write("/tmp/eeprom", "SERIAL='ZX00000001'\nASSEMBLY='1234-56-7'\n");
    client = std::make_unique<RecordingLegacyClient>(root.path("/databases/"));
    QZLinkFactory factory;
    factory.passthrough = [this](ConnectedIPSManager& manager, const ConnectionPointTCPServer&) {
      PassthroughServer::Settings settings;
      // Port 0 lets the system choose a free port, which welcome() then asks the server for.
      settings.port = 0;
      settings.listenAddress = "127.0.0.1";
      QZLegacyClient* named = client.get();
      // The name is fetched at each call, not stored at start, so a frame renamed later is seen as
      // well.
      settings.frameName = [named] { return named->getFrameName(); };
      auto made = std::make_unique<PassthroughServer>(manager, settings);
      // Only a borrowed pointer; ownership goes to the caller of the factory.
      server = made.get();
      return made->start() ? std::move(made) : nullptr;
    };
    client->setLinkFactory(std::move(factory));
    client->connectToThirdPartySystem();
    client->cacheReady();
  }
  ~LegacyClientPassthrough() override {
    if (socket >= 0) ::close(socket);
    client.reset();
  }

  // A passthrough client welcomed as "tool".
  bool welcome() {
    // Still null if the factory was never called, which then fails the test instead of crashing
    // it.
    if (server == nullptr) return false;
    socket = zorvix::testkit::connectLoopback(server->port());
    return socket >= 0 && ::send(socket, "tool\n", 5, MSG_NOSIGNAL) == 5 && readSome(socket, 8) == "Welcome\n";
  }

  ScratchRoot root;
  std::unique_ptr<RecordingLegacyClient> client;
  PassthroughServer* server = nullptr;
  int socket = -1;
};

TEST_F(LegacyClientPassthrough, TheFrameNameIsTheNameInHeritagedsOnlineResponse) {
  // The parameter as first described, then a new value, kept as sent.
  TolkInternalMessage described = systemNOT(R"({"param": {"frameName": {"type": "STRING", "value": "Studio A"}}})");
  // The two messages differ in shape: first an object with type and value, then the bare value.
  // Both have to end up in getFrameName.
  client->onMessage(described);
  EXPECT_EQ(client->getFrameName(), "Studio A");
  TolkInternalMessage renamed = systemNOT(R"({"param": {"frameName": "Studio B"}})");
  client->onMessage(renamed);
  EXPECT_EQ(client->getFrameName(), "Studio B");
  ASSERT_TRUE(welcome());
  uint8_t everyone[10];
  std::memset(everyone, 0xFF, sizeof everyone);
  const auto request = GDPPacket(everyone, reinterpret_cast<const uint8_t*>("CLIENT0001"), gdpdatasupport::ONLINE_REQ,
                                 0, 0, nullptr, 0)
                           .encode();
  // The frame is four letters, a zero byte, the request's size and the request. The size has a
  // single byte here, so the request must stay below 256 bytes.
  std::string frame = "KEE2";
  frame += static_cast<char>(0);
  frame += static_cast<char>(request.size());
  frame.append(request.begin(), request.end());
  ASSERT_EQ(::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  const std::string answer = readSome(socket, 103);
  // Has to stop the test on a short answer, since the next line reads from offset 50.
  ASSERT_EQ(answer.size(), 103u);
  // Building the string from a pointer ends it at the first zero byte, so whatever follows the
  // name is not compared.
  EXPECT_EQ(std::string(answer.c_str() + 50), "Studio B");
}

TEST_F(LegacyClientPassthrough, SystemReadyTrueAnnouncesEveryClientAndFalseNothing) {
  ASSERT_TRUE(welcome());
  // The welcome can reach the socket before the server's thread has announced the client. Without
  // this wait, that first announcement could fall after `before` is taken and be counted as a
  // second one.
  ASSERT_TRUE(waitUntil([&] { return client->announcements("tool_1") > 0; }));
  const size_t before = client->announcements("tool_1");
  TolkInternalMessage notReady = systemNOT(R"({"param": {"systemReady": false}})");
  client->onMessage(notReady);
  TolkInternalMessage ready = systemNOT(R"({"param": {"systemReady": true}})");
  client->onMessage(ready);
  // With one count from the welcome, the total must now be exactly two.
  EXPECT_EQ(client->announcements("tool_1"), before + 1);
}

}  // namespace
