// qzsim: the QZ family's side of heritaged's links. In line mode it opens a
// pseudo-terminal, prints the path heritaged opens as its HBus port, echoes
// every frame as the bus does and plays a control panel on the line.
//   qzsim --mode line [--echo echo|corrupt|none|late] [--panel ADDRESS]
//         [--router TYPE]
// Each frame heard is printed; a line "take OUT IN LEVELS" on standard
// input makes the panel ask for a switch. With --router a QZ router of that
// type name (serial QZSIMRTR01, one partition on level 0, firsts 1) plays
// on the line too, and "status OUT IN LEVELS" makes it report a crosspoint.
// In client mode it is a control program on heritaged's passthrough server:
//   qzsim --mode client [--host ADDR] [--port N] [--login LINE] [--panel N]
// It prints the login's answer and every frame that comes back; standard
// input sends "online" and "details" (KEE2 to heritaged), "scan" (a PAS2
// ONLINE_REQ to the units), "take OUT IN LEVELS" (a PAS2 switch request
// from the panel address) and "hi" (a heartbeat).
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "heritaged/gdp/GDPDataSupport.h"
#include "platform/Daemon.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "sim/qz/QZLineSimulator.h"
#include "sim/qz/QZPassthroughClient.h"
#include "sim/qz/QZRouterUnit.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "qzsim: the QZ units on heritaged's links\n"
               "  -h, --help       these options\n"
               "  --mode MODE      line: a simulated HBus line on a pseudo-terminal (line);\n"
               "                   client: a control program on heritaged's passthrough server\n"
               "  --echo MODE      echo, corrupt, none or late: how the line echoes (echo)\n"
               "  --panel N        the bus address of the simulated panel (9)\n"
               "  --router TYPE    line: a QZ router of that type name (QZ-3G64) on the line too\n"
               "  --host ADDR      client: the server's numeric address (127.0.0.1)\n"
               "  --port N         client: the server's port (5000)\n"
               "  --login LINE     client: the login line (VORTAXE qzsim)\n");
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

// The control program: answers printed as they come, commands from
// standard input.
int runClient(const std::string& host, int port, const std::string& login, int panelAddress) {
  zorvix::sim::QZPassthroughClient client(host, port);
  if (!client.connected()) {
    std::fprintf(stderr, "qzsim: cannot connect to %s:%d\n", host.c_str(), port);
    return 1;
  }
  const std::string answer = client.login(login);
  std::printf("qzsim: login answer '%s'\n", answer.c_str());
  if (answer != "Welcome") return 1;
  zorvix::StopSignals stop;
  client.start([](const HBus2Packet& packet) { std::printf("qzsim: answer %s\n", packet.toText().c_str()); },
               [] {
                 std::printf("qzsim: connection closed\n");
                 kill(getpid(), SIGTERM);
               });
  const std::string name = "QZSIM00001";
  std::thread input([&] {
    std::string text;
    while (std::getline(std::cin, text)) {
      std::istringstream words(text);
      std::string verb;
      words >> verb;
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
          sent = client.sendPass(request.encode());
        }
      } else {
        std::printf("qzsim: commands: online, details, scan, take OUT IN LEVELS, hi\n");
        continue;
      }
      std::printf("qzsim: %s %s\n", verb.c_str(), sent ? "sent" : "not sent");
    }
  });
  input.detach();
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
    if (value != "line" && value != "client") {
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
  own.addPort("port", port);
  own.addText("login", login);
  if (const int code = own.parseOwnCommandLine(argc, argv, printUsage); code >= 0) return code;
  if (mode == "client") return runClient(host, port, login, panelAddress);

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
    zorvix::sim::QZRouterUnit::Identity identity;
    identity.serial = "QZSIMRTR01";
    identity.deviceTypeName = routerType;
    router = std::make_shared<zorvix::sim::QZRouterUnit>(identity);
    router->setPage(zorvix::sim::routerConfigurationPage(1, 1, 1));
    line.addUnit(router);
  }
  line.start();
  std::printf("qzsim: line on %s\n", slave.c_str());

  // Standard input: commands for the panel, read beside the stop signal.
  std::thread input([&] {
    std::string text;
    while (std::getline(std::cin, text)) {
      std::istringstream words(text);
      std::string verb;
      int out = 0, in = 0;
      unsigned levels = 1;
      if (!(words >> verb >> out >> in >> levels)) continue;
      if (verb == "take") {
        panel->requestSwitch(line, out, in, levels);
        std::printf("qzsim: panel %d asks out %d in %d levels 0x%x\n", panelAddress, out, in, levels);
      } else if (verb == "status" && router) {
        line.send(zorvix::sim::QZRouterUnit::statusResponse(out, in, levels));
        std::printf("qzsim: router reports out %d in %d levels 0x%x\n", out, in, levels);
      }
    }
  });
  input.detach();
  stop.wait();
  line.stop();
  ::close(master);
  std::fflush(stdout);
  std::_Exit(0);
}
