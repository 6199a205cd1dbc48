#pragma once
// The route chain as processes for the system tests: bushub on a port of its
// own, the simulated frame's files (the SRAM at /dev/uio1), the system room
// as the active database (or another), the tie-line stand-in answering
// every take 200 (or in another mode), and Switchboard over that SRAM. Words of the SRAM are read the way
// Switchboard's own tests read them, through a mapping beside the program.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "Switchboard/take/testing/TakeRoom.h"
#include "common/testing/BusTestKit.h"
#include "platform/testing/LoopbackConnect.h"
#include "platform/testing/WaitUntil.h"
#include "protobridge/probel/tests/probel_test_support.h"
#include "protobridge/tsl/tests/tsl_listener_file.h"
#include "sim/frame/FrameLayout.h"

namespace systemtest {

using zorvix::testkit::ProgramProcess;

// The take room with destination 200 besides (levels 0-3 and 7), the one a
// Probel controller's CONNECT of destination 200 names.
inline zorvix::testkit::RouteDatabase systemRoom() {
  zorvix::testkit::RouteDatabase room = zorvix::testkit::takeRoom();
  room.name = "systemRoom";
  room.destinations.push_back(zorvix::testkit::RouteRow{
      200, "Line 200", {"frameB.slot4.out[200].sdi.ch0", "frameB.slot4.out[200].audio.ch0",
                        "frameB.slot4.out[200].audio.ch1", "frameB.slot4.out[200].audio.ch2", "", "", "",
                        "frameB.slot4.out[200].audio.ch3"}});
  return room;
}

// What a route chain runs: its database, the stand-in's mode ("forward"
// starts the stand-in after Switchboard and waits for its port map) and
// Switchboard's own options.
struct RouteChainOptions {
  zorvix::testkit::RouteDatabase room = systemRoom();
  std::string tielineMode = "ok";
  std::vector<std::string> switchboardArgs;
  std::vector<std::string> tielineArgs;  // besides the bus port and the mode
  // I/O boards in the frame's first slots; none leaves the slots empty.
  size_t ioBoards = 0;
  // bushub's own, after its defaults (a "--port" here keeps the port across
  // a restart, so that its clients find it again).
  std::vector<std::string> hubArgs;
};

// A listener file of one of protobridge's connection managers ("Probel
// SW-P-08", "ZelkTalk", "GVG" or "Ember Plus"): one TCP entry on `port`.
// The GVG entry has the layer 4 echo on, so every command is answered. An
// Ember+ server serves the frame's physical ports (emberMode 1) or, with
// `emberMode` 0, the route database's lists.
inline std::string listenerFile(const std::string& type, int port, int emberMode = 1) {
  const bool ember = type == "Ember Plus";
  const std::string entryType = ember || type == "ZelkTalk" || type == "GVG" ? type : "Probel";
  return R"({"version": 1, "connectionPointManager": {"type": ")" + type +
         R"(", "tcpServer": [{"enabled": true, "port": )" + std::to_string(port) +
         R"(, "protocol": "tcp", "type": ")" + entryType + R"(", "connectionLimit": 10, "numConnections": 0)" +
         (type == "GVG" ? R"(, "layer4EchoDefaultIsOn": true)" : "") +
         (ember ? R"(, "emberMode": )" + std::to_string(emberMode) : std::string()) + "}]}}";
}

// protobridge's NVISION NP0016 listener file: a TCP and a UDP entry on
// `port`, offset 0.
inline std::string nvisionListenerFile(int port) {
  auto entry = [port](const char* protocol) {
    return R"({"enabled": true, "port": )" + std::to_string(port) + R"(, "protocol": ")" + protocol +
           R"(", "type": "Nvision NP0016", "connectionLimit": 10, "numConnections": 0, "offset": 0})";
  };
  return R"({"version": 1, "connectionPointManager": {"type": "Nvision NP0016", "tcpServer": [)" + entry("tcp") +
         ", " + entry("udp") + "]}}";
}

using tsltest::tslListenerFile;

// A controller on a protocol port, connected once the bridge has opened it
// (it does so when Switchboard has described the system). It acknowledges
// each SW-P-08 message it has looked at, as the bridge sends the next one
// only then (or after its wait for the acknowledgement).
struct Controller {
  explicit Controller(int port) {
    using namespace zorvix::testkit;
    connected = waitUntil([&] { return (fd = connectLoopback(port)) >= 0; }, kProcessDeadline);
    peer = std::make_unique<probeltest::Peer>(fd);
  }
  ~Controller() {
    if (fd >= 0) ::close(fd);
  }
  bool send(const probeltest::Bytes& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool sendText(const std::string& text) const { return send(probeltest::Bytes(text.begin(), text.end())); }
  // Waits for a message with these bytes (between the frame's DLE STX and
  // its byte count) among those received.
  bool heard(const probeltest::Bytes& message) {
    return peer->waitFor([&] { return has(message); }, zorvix::testkit::kProcessDeadline);
  }
  // Interrogates destination 1 of level 0 until it is answered: the bridge
  // has taken the connection in and tells it of every take. Until the bridge
  // holds the route status it leaves an interrogate unanswered, so the
  // question is asked again after each short wait.
  bool served() {
    const auto answered = [](const probeltest::Bytes& m) { return m.size() == 5 && m[0] == 3 && m[3] == 1; };
    return zorvix::testkit::waitUntil(
        [&] {
          if (!send(wrapFrame({1, 0, 0, 1}))) return false;
          return peer->waitFor([&] { return hasMatching(answered); }, std::chrono::milliseconds(250));
        },
        zorvix::testkit::kProcessDeadline);
  }
  // Waits for a message that `match` accepts.
  template <class Match>
  bool heardMatching(Match match) {
    return peer->waitFor([&] { return hasMatching(match); }, zorvix::testkit::kProcessDeadline);
  }
  // Among those received by now.
  bool has(const probeltest::Bytes& message) {
    return hasMatching([&](const probeltest::Bytes& m) { return m == message; });
  }
  template <class Match>
  bool hasMatching(Match match) {
    for (; acked < peer->messages().size(); ++acked) send({swp08::DLE, swp08::ACK});
    return std::any_of(peer->messages().begin(), peer->messages().end(), match);
  }
  // The source a CROSSPOINT INTERROGATE of `destination` on `level` is
  // answered with (destinations and sources below 1024); -1 when no TALLY
  // came.
  int interrogate(int level, int destination);
  int fd = -1;
  bool connected = false;
  std::unique_ptr<probeltest::Peer> peer;
  size_t acked = 0;
};

// SW-P-08 messages of matrix 0 (without the frame's DLE STX, byte count,
// checksum and DLE ETX; wrap them with wrapFrame to send).
namespace probel {
// The source of a CROSSPOINT CONNECTED (4) or TALLY (3) message.
inline int sourceOf(const probeltest::Bytes& message) { return (message[2] & 0x7) * 128 + message[4]; }
inline int destinationOf(const probeltest::Bytes& message) { return (message[2] >> 4) * 128 + message[3]; }
inline uint8_t multiplier(int destination, int source) {
  return static_cast<uint8_t>(((destination / 128) << 4) | (source / 128));
}
// CROSSPOINT CONNECT and CONNECTED, CROSSPOINT INTERROGATE and TALLY.
inline probeltest::Bytes connect(int level, int destination, int source) {
  return {2, static_cast<uint8_t>(level), multiplier(destination, source), static_cast<uint8_t>(destination % 128),
          static_cast<uint8_t>(source % 128)};
}
inline probeltest::Bytes connected(int level, int destination, int source) {
  probeltest::Bytes message = connect(level, destination, source);
  message[0] = 4;
  return message;
}
inline probeltest::Bytes interrogate(int level, int destination) {
  return {1, static_cast<uint8_t>(level), multiplier(destination, 0), static_cast<uint8_t>(destination % 128)};
}
inline probeltest::Bytes tally(int level, int destination, int source) {
  probeltest::Bytes message = connect(level, destination, source);
  message[0] = 3;
  return message;
}
}  // namespace probel

inline int Controller::interrogate(int level, int destination) {
  const size_t from = peer->messages().size();
  if (!send(wrapFrame(probel::interrogate(level, destination)))) return -1;
  int source = -1;
  peer->waitFor([&] {
    hasMatching([](const probeltest::Bytes&) { return false; });  // acknowledges what came
    const auto& messages = peer->messages();
    for (size_t i = from; i < messages.size(); ++i) {
      const probeltest::Bytes& m = messages[i];
      if (m.size() == 5 && m[0] == 3 && m[1] == level && probel::destinationOf(m) == destination) {
        source = probel::sourceOf(m);
        return true;
      }
    }
    return false;
  }, zorvix::testkit::kProcessDeadline);
  return source;
}

// A process held still (SIGSTOP) until resume() or the end of the scope,
// so that a test can change the world around it first. SIGSTOP takes each
// thread only when it next runs, which on a loaded machine can be a while:
// stopped() waits until every thread is.
class HeldProcess {
 public:
  explicit HeldProcess(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~HeldProcess() { resume(); }
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  bool stopped() const { return zorvix::testkit::waitUntil([&] { return allThreadsStopped(); }); }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  bool allThreadsStopped() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool stopped = true;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      // The state follows the command name, which is in parentheses.
      const size_t close = line.rfind(')');
      if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') stopped = false;
    }
    ::closedir(dir);
    return stopped;
  }

  pid_t pid_;
};

class RouteChain {
 public:
  explicit RouteChain(RouteChainOptions options = {}) : options_(std::move(options)) {
    zorvix::testkit::writeRouteDatabase(hub_.root(), options_.room);
    zorvix::sim::FrameLayoutOptions frame;
    frame.ioBoards = options_.ioBoards;
    zorvix::sim::layOutFrame(hub_.root().dir(), frame);
    zorvix::testkit::makeDirs(hub_.root().path("/zelk/etc"));
    const bool forward = options_.tielineMode == "forward";
    // The forwarding stand-in asks Switchboard for the port map when it
    // logs in, so Switchboard must be there first.
    if (forward) startSwitchboard();
    std::vector<std::string> tielineArgs{"--bus-port", busPort(), "--mode", options_.tielineMode};
    tielineArgs.insert(tielineArgs.end(), options_.tielineArgs.begin(), options_.tielineArgs.end());
    tieline_ = std::make_unique<ProgramProcess>(hub_.root(), "sim/tieline/tielinesim", tielineArgs,
                                                "tieline: serving");
    if (forward) {
      if (!tieline_->waitForPrinted("tieline: port map")) {
        throw std::runtime_error("the tie-line stand-in has no port map:\n" + tieline_->output());
      }
    } else {
      startSwitchboard();
    }
  }
  ~RouteChain() {
    switchboard_.reset();
    tieline_.reset();
  }

  // Starts Switchboard (again) and waits until it has subscribed: from then
  // on the dispatcher routes "route" to it.
  void startSwitchboard() {
    const size_t before = hub_.subscriptionsTaken("Switchboard", "tally");
    std::vector<std::string> args{"--bus-port", busPort()};
    args.insert(args.end(), options_.switchboardArgs.begin(), options_.switchboardArgs.end());
    switchboard_ = std::make_unique<ProgramProcess>(hub_.root(), "Switchboard/daemon/Switchboard", args,
                                                    "Switchboard running");
    if (!hub_.waitForSubscription("Switchboard", "tally", before + 1)) {
      throw std::runtime_error("Switchboard did not subscribe:\n" + switchboard_->output());
    }
  }
  // SIGKILL, as a crash: nothing of its shutdown runs.
  void killSwitchboard() {
    ::kill(switchboard_->pid(), SIGKILL);
    switchboard_->waitExit();
  }
  // SIGTERM; its exit status.
  int stopSwitchboard() { return switchboard_->stop(); }
  // The tie-line stand-in killed (SIGKILL) and started again with its
  // command line; a forwarding one is waited for until it has its port map.
  void killTieline() {
    ::kill(tieline_->pid(), SIGKILL);
    tieline_->waitExit();
  }
  void restartTieline() {
    tieline_->restart();
    if (options_.tielineMode == "forward" && !tieline_->waitForPrinted("tieline: port map")) {
      throw std::runtime_error("the tie-line stand-in has no port map:\n" + tieline_->output());
    }
  }

  // The source routed to `destination` on `level` in the frame's SRAM.
  int sramSource(int destination, uint32_t level) const {
    zorvix::UioWindow sram;
    statustest::openSram(sram);
    FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
    return words.getSource(destination, level);
  }
  // Writes a route into the SRAM behind Switchboard's back (while it is down).
  void setSramSource(int destination, uint32_t level, int source) const {
    zorvix::UioWindow sram;
    statustest::openSram(sram);
    FixedSizeSRAMRouteStatus words(statustest::routeStatusWords(sram), statustest::kPartitionBytes);
    words.setSource(destination, LevelMask{level}, source);
  }

  bustest::BushubProcess& hub() { return hub_; }
  const zorvix::testkit::ScratchRoot& root() const { return hub_.root(); }
  std::string busPort() const { return std::to_string(hub_.port()); }
  ProgramProcess& switchboard() { return *switchboard_; }
  ProgramProcess& tieline() { return *tieline_; }

 private:
  const RouteChainOptions options_;
  bustest::BushubProcess hub_{options_.hubArgs};
  std::unique_ptr<ProgramProcess> tieline_;
  std::unique_ptr<ProgramProcess> switchboard_;
};

}  // namespace systemtest
