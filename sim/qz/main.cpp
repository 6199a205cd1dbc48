// qzsim: the QZ family's side of heritaged's links. In line mode it opens a
// pseudo-terminal, prints the path heritaged opens as its HBus port, echoes
// every frame as the bus does and plays a control panel on the line.
//   qzsim --mode line [--echo echo|corrupt|none|late] [--panel ADDRESS]
//         [--router TYPE]
// Each frame heard is printed; a line "take OUT IN LEVELS" on standard
// input makes the panel ask for a switch. With --router a QZ router of that
// type name (serial QZSIMRTR01, one partition on level 0, firsts 1) plays
// on the line too, and "status OUT IN LEVELS" makes it report a crosspoint.
// In gateway mode it is a gateway on a loopback address other than
// 127.0.0.1 (heritaged refuses links there), with a QZ router behind it
// (serial QZSIMRTR02) when --router names a type:
//   qzsim --mode gateway [--listen ADDR] [--port N] [--greeting MODE]
//         [--router TYPE]
// It prints the address and port it listens on; "status OUT IN LEVELS" on
// standard input makes the router report a crosspoint, "hangup" drops the
// connection.
// In client mode it is a control program on heritaged's passthrough server:
//   qzsim --mode client [--host ADDR] [--port N] [--login LINE] [--panel N]
// It prints the login's answer and every frame that comes back; standard
// input sends "online" and "details" (KEE2 to heritaged), "scan" (a PAS2
// ONLINE_REQ to the units), "take OUT IN LEVELS" (a PAS2 switch request
// from the panel address) and "hi" (a heartbeat); it ends at the end of its
// input, once the takes it sent are answered.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "sim/qz/QZGatewaySimulator.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZPassthroughClient.h"
#include "sim/qz/QZRouterUnit.h"
#include "sim/qz/QZTakeTracker.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "qzsim: the QZ units on heritaged's links\n"
               "  -h, --help       these options\n"
               "  --mode MODE      line: a simulated HBus line on a pseudo-terminal (line);\n"
               "                   gateway: a gateway with units behind it, on loopback;\n"
               "                   client: a control program on heritaged's passthrough server\n"
               "  --echo MODE      echo, corrupt, none or late: how the line echoes (echo)\n"
               "  --panel N        the bus address of the simulated panel (9)\n"
               "  --router TYPE    line, gateway: a QZ router of that type name (QZ-3G64) on the\n"
               "                   line or behind the gateway\n"
               "  --listen ADDR    gateway: the numeric address it listens on (127.0.0.2)\n"
               "  --greeting MODE  gateway: welcome, refuse, wel, silent or silent-later (welcome)\n"
               "  --host ADDR      client: the server's numeric address (127.0.0.1)\n"
               "  --port N         client: the server's port; gateway: its own, 0 any free one (5000)\n"
               "  --login LINE     client: the login line (VORTAXE qzsim)\n"
               "  --answer-wait-ms N  client: how long it waits at the end of its input for the\n"
               "                   answers of its takes (5000)\n");
}

// Prints every frame the daemon sends, as it arrives.
class Reporter : public zorvix::sim::QZLineUnit {
 public:
  void onQZ(const QZPacket& packet, zorvix::sim::QZLineSimulator&) override {
    std::printf("qzsim: heard %s\n", packet.toText().c_str());
  }
  void onGDP(const GDPPacket& packet, zorvix::sim::QZLineSimulator&) override {
    std::printf("qzsim: heard %s\n", packet.toText().c_str());
  }
};

// Each line of standard input, on a thread of its own, as its first word and
// the words after it; `atEnd`, when given, runs on that thread at the end of
// the input.
void readCommands(std::function<void(const std::string& verb, std::istringstream& words)> handle,
                  std::function<void()> atEnd = nullptr) {
  std::thread([handle = std::move(handle), atEnd = std::move(atEnd)] {
    std::string text;
    while (std::getline(std::cin, text)) {
      std::istringstream words(text);
      std::string verb;
      words >> verb;
      handle(verb, words);
    }
    if (atEnd) atEnd();
  }).detach();
}

// A QZ router of type `type`: one partition on level 0, firsts 1.
std::shared_ptr<zorvix::sim::QZRouterUnit> makeRouter(const std::string& type, const std::string& serial) {
  zorvix::sim::QZRouterUnit::Identity identity;
  identity.serial = serial;
  identity.deviceTypeName = type;
  auto router = std::make_shared<zorvix::sim::QZRouterUnit>(identity);
  router->setPage(zorvix::sim::routerConfigurationPage(1, 1, 1));
  return router;
}

int runGateway(const std::string& address, int port, zorvix::sim::QZGatewaySimulator::Greeting greeting,
               const std::string& routerType) {
  zorvix::StopSignals stop;
  zorvix::sim::QZGatewaySimulator gateway(address, port, greeting);
  if (!gateway.listening()) {
    std::fprintf(stderr, "qzsim: cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  gateway.answerProbes("QZSIMGW001", "qzsim gateway");
  std::shared_ptr<zorvix::sim::QZRouterUnit> router;
  if (!routerType.empty()) {
    router = makeRouter(routerType, "QZSIMRTR02");
    gateway.addUnit(router);
  }
  std::printf("qzsim: gateway on %s:%d\n", address.c_str(), gateway.port());
  readCommands([&](const std::string& verb, std::istringstream& words) {
    int out = 0, in = 0;
    unsigned levels = 1;
    if (verb == "hangup") {
      gateway.hangUp();
      std::printf("qzsim: gateway hung up\n");
    } else if (verb == "status" && router && (words >> out >> in >> levels)) {
      const bool sent = gateway.send(zorvix::sim::QZRouterUnit::statusResponse(out, in, levels));
      std::printf("qzsim: router reports out %d in %d levels 0x%x%s\n", out, in, levels, sent ? "" : ": no link");
    }
  });
  stop.wait();
  std::fflush(stdout);
  std::_Exit(0);
}

// The control program: answers printed as they come, commands from
// standard input. At the end of the input it waits for the answers of the
// takes it sent (at most `answerWait`) and ends, so that a piped command
// line finishes by itself.
int runClient(const std::string& host, int port, const std::string& login, int panelAddress,
              std::chrono::milliseconds answerWait) {
  zorvix::sim::QZPassthroughClient client(host, port);
  if (!client.connected()) {
    std::fprintf(stderr, "qzsim: cannot connect to %s:%d\n", host.c_str(), port);
    return 1;
  }
  const std::string answer = client.login(login);
  std::printf("qzsim: login answer '%s'\n", answer.c_str());
  if (answer != "Welcome") return 1;
  zorvix::StopSignals stop;
  std::mutex mutex;
  std::condition_variable answered;
  int takesSent = 0;
  zorvix::sim::QZTakeTracker takes(static_cast<uint8_t>(panelAddress));
  client.start(
      [&](const HBus2Packet& packet) {
        std::printf("qzsim: answer %s\n", packet.toText().c_str());
        std::lock_guard<std::mutex> lock(mutex);
        if (takes.answeredBy(packet)) answered.notify_all();
      },
      [] {
        std::printf("qzsim: connection closed\n");
        kill(getpid(), SIGTERM);
      });
  const std::string name = "QZSIM00001";
  readCommands([&](const std::string& verb, std::istringstream& words) {
    bool sent = false;
    if (verb == "online") {
      sent = client.sendKeep(zorvix::sim::QZPassthroughClient::gdpRequest(name, gdpdatasupport::ONLINE_REQ));
    } else if (verb == "details") {
      sent = client.sendKeep(zorvix::sim::QZPassthroughClient::gdpRequest(name, gdpdatasupport::GET_DATA_REQ));
    } else if (verb == "scan") {
      sent = client.sendPass(zorvix::sim::QZPassthroughClient::gdpRequest(name, gdpdatasupport::ONLINE_REQ));
    } else if (verb == "hi") {
      sent = client.sendHeartbeat();
    } else if (verb == "take") {
      int out = 0, in = 0;
      unsigned levels = 1;
      if (words >> out >> in >> levels) {
        QZSwitchPacket request;
        request.setSwitchRequest(true, in, out, levels, 0);
        request.setSource(static_cast<uint8_t>(panelAddress));
        request.setDestination(0);
        {
          // Waited for before it goes: its answer may come back first. One
          // that cannot be sent stays unanswered (the connection is gone).
          std::lock_guard<std::mutex> lock(mutex);
          takes.sent(out, levels);
          ++takesSent;
        }
        sent = client.sendPass(request.encode());
      }
    } else {
      std::printf("qzsim: commands: online, details, scan, take OUT IN LEVELS, hi\n");
      return;
    }
    std::printf("qzsim: %s %s\n", verb.c_str(), sent ? "sent" : "not sent");
  }, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!answered.wait_for(lock, answerWait, [&] { return takes.waiting() == 0; }))
      std::printf("qzsim: %zu of %d takes unanswered at the end of input\n", takes.waiting(), takesSent);
    std::fflush(stdout);
    kill(getpid(), SIGTERM);
  });
  stop.wait();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  using zorvix::sim::QZLineSimulator;
  std::string mode = "line";
  QZLineSimulator::Echo echo = QZLineSimulator::Echo::kEcho;
  int panelAddress = 9;
  zorvix::ProjectOptions own("qzsim");
  own.addCustom("mode", [&mode](const std::string& value, std::string& why) {
    if (value != "line" && value != "client" && value != "gateway") {
      why = "unknown mode '" + value + "'";
      return false;
    }
    mode = value;
    return true;
  });
  own.addCustom("echo", [&echo](const std::string& value, std::string& why) {
    if (value == "echo") {
      echo = QZLineSimulator::Echo::kEcho;
    } else if (value == "corrupt") {
      echo = QZLineSimulator::Echo::kCorrupt;
    } else if (value == "none") {
      echo = QZLineSimulator::Echo::kNone;
    } else if (value == "late") {
      echo = QZLineSimulator::Echo::kLate;
    } else {
      why = "unknown echo '" + value + "'";
      return false;
    }
    return true;
  });
  own.addCustom("panel", [&panelAddress](const std::string& value, std::string& why) {
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 0 || n > 253) {
      why = "a panel address is 0 to 253";
      return false;
    }
    panelAddress = static_cast<int>(n);
    return true;
  });
  std::string routerType;
  own.addText("router", routerType);
  std::string host = "127.0.0.1";
  int port = 5000;
  std::string login = "VORTAXE qzsim";
  own.addNumericAddress("host", host);
  own.addPort("port", port, true);
  std::string listenAddress = "127.0.0.2";
  own.addNumericAddress("listen", listenAddress);
  using Greeting = zorvix::sim::QZGatewaySimulator::Greeting;
  Greeting greeting = Greeting::kWelcome;
  own.addCustom("greeting", [&greeting](const std::string& value, std::string& why) {
    static const std::pair<const char*, Greeting> kGreetings[] = {
        {"welcome", Greeting::kWelcome}, {"refuse", Greeting::kRefuse},          {"wel", Greeting::kWel},
        {"silent", Greeting::kSilent},   {"silent-later", Greeting::kSilentLater},
    };
    for (const auto& known : kGreetings) {
      if (value == known.first) {
        greeting = known.second;
        return true;
      }
    }
    why = "unknown greeting '" + value + "'";
    return false;
  });
  own.addText("login", login);
  std::chrono::milliseconds answerWait{5000};
  own.addMilliseconds("answer-wait-ms", answerWait, 0);
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;
  if (mode == "client") return runClient(host, port, login, panelAddress, answerWait);
  if (mode == "gateway") return runGateway(listenAddress, port, greeting, routerType);

  zorvix::logOpen("qzsim", LOG_LOCAL6, LOG_INFO);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("qzsim: pseudo-terminal");
    return 1;
  }
  const std::string slave = ptsname(master);
  zorvix::StopSignals stop;
  QZLineSimulator line(master);
  line.setEcho(echo);
  auto panel = std::make_shared<zorvix::sim::QZPanelUnit>(static_cast<uint8_t>(panelAddress));
  line.addUnit(panel);
  line.addUnit(std::make_shared<Reporter>());
  std::shared_ptr<zorvix::sim::QZRouterUnit> router;
  if (!routerType.empty()) {
    router = makeRouter(routerType, "QZSIMRTR01");
    line.addUnit(router);
  }
  line.start();
  std::printf("qzsim: line on %s\n", slave.c_str());

  // Standard input: commands for the panel, read beside the stop signal.
  readCommands([&](const std::string& verb, std::istringstream& words) {
    int out = 0, in = 0;
    unsigned levels = 1;
    if (!(words >> out >> in >> levels)) return;
    if (verb == "take") {
      panel->requestSwitch(line, out, in, levels);
      std::printf("qzsim: panel %d asks out %d in %d levels 0x%x\n", panelAddress, out, in, levels);
    } else if (verb == "status" && router) {
      line.send(zorvix::sim::QZRouterUnit::statusResponse(out, in, levels));
      std::printf("qzsim: router reports out %d in %d levels 0x%x\n", out, in, levels);
    }
  });
  stop.wait();
  line.stop();
  ::close(master);
  std::fflush(stdout);
  std::_Exit(0);
}
