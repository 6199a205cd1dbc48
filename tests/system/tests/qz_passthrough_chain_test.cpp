// heritaged's passthrough server as a QZ control program meets it: heritaged
// -t on a simulated HBus line beside bushub, Switchboard and the tie-line
// stand-in, its server on the port of QZConnectionPointMgr.json's tcpServer
// entry, bound to loopback. The program is welcomed, heritaged answers its
// KEE2 frames as a unit, a PAS2 switch request makes a take, a PAS2 GDP
// request goes onto the line and a router's answer comes back from it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/protocol/HBusStreamHandler.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/PseudoTerminal.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZPassthroughClient.h"
#include "sim/qz/QZRouterUnit.h"
#include "tests/system/tests/SystemRun.h"

namespace {

using namespace std::chrono_literals;
using zorvix::sim::QZLineSimulator;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::waitUntil;

const uint8_t kClientName[] = {'C', 'L', 'I', 'E', 'N', 'T', '0', '0', '0', '1'};

// A control program's connection: what it reads after its first answers is
// kept and decoded as the frames a gateway would pass it.
class ControlProgram : private GDPMessageCallback {
 public:
  explicit ControlProgram(int port) : fd_(zorvix::testkit::connectLoopback(port)) {
    parser_.addGDPPacketListener(this);
  }
  ~ControlProgram() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(const std::vector<uint8_t>& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The first `n` bytes read, raw (before the frames are decoded).
  std::string readRaw(size_t n) {
    waitUntil([&] { return pull() || raw_.size() >= n; });
    const std::string out = raw_.substr(0, std::min(n, raw_.size()));
    raw_.erase(0, out.size());
    return out;
  }
  // From here on the bytes go to the decoder.
  void decodeFromNow() {
    decoding_ = true;
    if (!raw_.empty()) parser_.process_byte("TEST", raw_.data(), static_cast<unsigned>(raw_.size()));
    raw_.clear();
  }
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 20s) {
    return waitUntil(
        [&] {
          pull();
          std::lock_guard<std::mutex> lock(mutex_);
          return condition();
        },
        deadline);
  }
  // Every byte given to the decoder, in hex: what a failed wait saw.
  std::string decodedHex() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    char hex[4];
    for (unsigned char c : decoded_) {
      std::snprintf(hex, sizeof hex, "%02x ", c);
      out += hex;
    }
    return out;
  }
  // Under the lock of waitFor's condition.
  const std::vector<GDPPacket>& gdp() const { return gdp_; }
  const uint8_t* decoded() const { return reinterpret_cast<const uint8_t*>(decoded_.data()); }
  size_t decodedSize() const { return decoded_.size(); }

 private:
  bool pull() {
    pollfd p{fd_, POLLIN, 0};
    while (fd_ >= 0 && ::poll(&p, 1, 0) > 0) {
      char buffer[1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      if (decoding_) {
        std::lock_guard<std::mutex> lock(mutex_);
        decoded_.append(buffer, static_cast<size_t>(n));
      }
      if (decoding_) {
        parser_.process_byte("TEST", buffer, static_cast<unsigned>(n));
      } else {
        raw_.append(buffer, static_cast<size_t>(n));
      }
    }
    return false;
  }
  void handleQZPacket(const char*, const GDPPacket& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    gdp_.push_back(packet);
  }

  int fd_;
  bool decoding_ = false;
  std::string raw_;
  std::string decoded_;
  HBusStreamHandler parser_;
  std::mutex mutex_;
  std::vector<GDPPacket> gdp_;
};

std::vector<uint8_t> framed(const char* word, const std::vector<uint8_t>& payload) {
  return zorvix::sim::QZPassthroughClient::frame(word, payload);
}

std::vector<uint8_t> onlineRequest() {
  uint8_t everyone[GDPPacket::kNameLength];
  std::memset(everyone, 0xFF, sizeof everyone);
  return GDPPacket(everyone, kClientName, gdpdatasupport::ONLINE_REQ, 0, 0, nullptr, 0).encode();
}

class QZPassthroughChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(::symlink("/dev/pts", chain.root().path("/dev/pts").c_str()), 0);
    chain.root().write("/zelk/etc/active_connectionPoint/QZConnectionPointMgr.json",
                       R"({"version": 1, "connectionPointManager": {"type": "QZ", "tcpServer": [{"enabled": true, )"
                       R"("port": )" + std::to_string(port) +
                           R"(, "protocol": "tcp", "type": "QZ", "connectionLimit": 100, "numConnections": 0}]}})");
    line.start();
    heritaged = std::make_unique<systemtest::ProgramProcess>(
        chain.root(), "heritaged/heritaged",
        std::vector<std::string>{"--bus-port", chain.busPort(), "-t", "--hbus-device", pty.slavePath(),
                                 "--hbus-echo-wait", "2000", "--listen", "127.0.0.1"},
        "heritaged running");
    ASSERT_TRUE(chain.hub().waitForSubscription("qz", "controller"));
  }
  void TearDown() override {
    heritaged.reset();
    line.stop();
  }

  // A control program welcomed by the server, which may still be starting.
  std::unique_ptr<ControlProgram> welcome(const std::string& login) {
    std::unique_ptr<ControlProgram> program;
    const bool welcomed = waitUntil(
        [&] {
          program = std::make_unique<ControlProgram>(port);
          return program->send(std::vector<uint8_t>(login.begin(), login.end())) &&
                 program->readRaw(8) == "Welcome\n";
        },
        kProcessDeadline);
    return welcomed ? std::move(program) : nullptr;
  }

  // What the line simulator took from heritaged, one frame a line.
  std::string heardOnTheLine() const {
    std::string out;
    for (const auto& heard : line.heard()) out += std::to_string(heard.read) + ": " + heard.packet->toText() + "\n";
    return out;
  }

  systemtest::RouteChain chain;
  const int port = bustest::portOutsideEphemeralRange();
  PseudoTerminal pty;
  QZLineSimulator line{pty.master()};
  std::unique_ptr<systemtest::ProgramProcess> heritaged;
};

TEST_F(QZPassthroughChain, AControlProgramIsAnsweredAsByAUnitAndReachesTheRoutesAndTheLine) {
  auto program = welcome("VORTAXE tool\n");
  ASSERT_NE(program, nullptr) << heritaged->output();

  // heritaged answers as a unit with the frame's identity.
  ASSERT_TRUE(program->send(framed("KEE2", onlineRequest())));
  const std::string identity = program->readRaw(103);
  ASSERT_EQ(identity.size(), 103u);
  EXPECT_EQ(identity.substr(3, 10), "CLIENT0001");
  EXPECT_EQ(identity.substr(13, 10), "ZX00000001");
  EXPECT_EQ(static_cast<uint8_t>(identity[23]), gdpdatasupport::ONLINE_RSP);
  EXPECT_EQ(static_cast<uint8_t>(identity[28]) << 8 | static_cast<uint8_t>(identity[29]), 71);

  // A switch request passed through is a take, answered to the program.
  program->decodeFromNow();
  QZSwitchPacket request;
  request.setSwitchRequest(true, 5, 200, 0x8, 0);
  request.setSource(9);
  request.setDestination(0);
  ASSERT_TRUE(program->send(framed("PAS2", request.encode())));
  ASSERT_TRUE(waitUntil([&] { return chain.sramSource(200, 3) == 5; }, kProcessDeadline)) << heritaged->output();
  std::vector<std::shared_ptr<QZSwitchPacket>> answers;
  ASSERT_TRUE(program->waitFor([&] {
    answers = zorvix::sim::findSwitchAnswers(program->decoded(), program->decodedSize());
    return !answers.empty();
  })) << "read: " << program->decodedHex();
  EXPECT_EQ(answers[0]->contr, 9);
  EXPECT_EQ(answers[0]->out, 200);
  EXPECT_EQ(answers[0]->in, 5);

  // A GDP request passed through goes onto the line.
  ASSERT_TRUE(program->send(framed("PAS2", onlineRequest())));
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const auto& heard : line.heard()) {
          const auto* gdp = dynamic_cast<const GDPPacket*>(heard.packet.get());
          if (gdp != nullptr && gdp->function() == gdpdatasupport::ONLINE_REQ &&
              std::equal(kClientName, kClientName + GDPPacket::kNameLength, gdp->source())) {
            return true;
          }
        }
        return false;
      },
      kProcessDeadline))
      << "heritaged's packet log:\n"
      << chain.root().read("/tmp/qz_packet0.log");
}

// A router on the line answers the program's scan: its ONLINE_RSP comes back
// to the program as the router sent it, without an IPS frame around it. The
// bus is half-duplex: an answer that meets heritaged's own transmission (its
// scans of the line) is a collision and is lost, so the program asks again
// as a control program does.
TEST_F(QZPassthroughChain, ARoutersGdpAnswerComesBackRawToTheProgram) {
  auto router = std::make_shared<zorvix::sim::QZRouterUnit>(zorvix::sim::QZRouterUnit::Identity{});
  line.addUnit(router);
  auto program = welcome("VORTAXE tool\n");
  ASSERT_NE(program, nullptr) << heritaged->output();
  program->decodeFromNow();

  const std::vector<uint8_t> answer = router->onlineResponse(kClientName);
  const auto answered = [&] {
    const uint8_t* read = program->decoded();
    return std::search(read, read + program->decodedSize(), answer.begin(), answer.end()) !=
           read + program->decodedSize();
  };
  bool found = false;
  for (int attempt = 0; attempt < 10 && !found; ++attempt) {
    ASSERT_TRUE(program->send(framed("PAS2", onlineRequest())));
    found = program->waitFor(answered, 2s);
  }
  ASSERT_TRUE(found) << "read: " << program->decodedHex() << "\nthe line heard:\n"
                     << heardOnTheLine() << "heritaged's packet log:\n"
                     << chain.root().read("/tmp/qz_packet0.log");
  EXPECT_TRUE(program->waitFor([&] {
    const std::string serial = router->identity().serial;
    return std::any_of(program->gdp().begin(), program->gdp().end(), [&](const GDPPacket& gdp) {
      return gdp.function() == gdpdatasupport::ONLINE_RSP &&
             std::equal(kClientName, kClientName + GDPPacket::kNameLength, gdp.destination()) &&
             std::equal(serial.begin(), serial.end(), gdp.source());
    });
  })) << "the answer does not decode as the router's ONLINE_RSP to the program";
  const std::string read(reinterpret_cast<const char*>(program->decoded()), program->decodedSize());
  EXPECT_EQ(read.find("PAS2"), std::string::npos) << "passed back inside an IPS frame";
}

// qzsim's control program: logged in, it sees heritaged's identity and the
// answer to its take among the frames it decodes.
TEST_F(QZPassthroughChain, QzsimsControlProgramDecodesTheAnswers) {
  std::unique_ptr<zorvix::sim::QZPassthroughClient> client;
  ASSERT_TRUE(waitUntil(
      [&] {
        client = std::make_unique<zorvix::sim::QZPassthroughClient>("127.0.0.1", port);
        return client->login("VORTAXE qzsim") == "Welcome";
      },
      kProcessDeadline))
      << heritaged->output();
  std::mutex mutex;
  std::vector<std::string> frames;
  client->start(
      [&](const HBus2Packet& packet) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(packet.toText());
      },
      nullptr);
  const auto heard = [&](const std::string& fragment) {
    return waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return std::any_of(frames.begin(), frames.end(),
                         [&](const std::string& text) { return text.find(fragment) != std::string::npos; });
    });
  };
  ASSERT_TRUE(client->sendKeep(zorvix::sim::QZPassthroughClient::gdpRequest("QZSIM00001", gdpdatasupport::ONLINE_REQ)));
  EXPECT_TRUE(heard("ZX00000001"));
  QZSwitchPacket request;
  request.setSwitchRequest(true, 6, 200, 0x8, 0);
  request.setSource(9);
  request.setDestination(0);
  ASSERT_TRUE(client->sendPass(request.encode()));
  EXPECT_TRUE(heard("VIRTUAL_SWITCH_RSP"));
  EXPECT_TRUE(waitUntil([&] { return chain.sramSource(200, 3) == 6; }, kProcessDeadline));
}

}  // namespace
