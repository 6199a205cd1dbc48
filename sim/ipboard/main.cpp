// ipprocsim: a stand-in for one processor of an IP board (see
// FakeProcessor.h): takes the frame daemon's HTTP command POSTs, prints
// each one, and answers as its script says; with --stateful it keeps the
// sessions, stored parameters and clock of a running processor
// (ProcessorState.h) for the commands its script does not name.
//   ipprocsim [--listen ADDR] [--port N] [--script FILE] [--stateful]
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/Daemon.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Options.h"
#include "sim/ipboard/FakeProcessor.h"

namespace {

void printUsage() {
  std::fprintf(stderr,
               "ipprocsim: a stand-in for one processor of an IP board\n"
               "  -h, --help       these options\n"
               "  --listen ADDR    the IPv4 address to listen on (127.0.12.10)\n"
               "  --port N         the TCP port (80; 0 picks a free one)\n"
               "  --script FILE    the answers: a JSON object of commands, \"*\" for the others\n"
               "                   ({\"success\": true} to every command without one)\n"
               "  --stateful       keep the sessions, stored parameters and a locked clock, and answer\n"
               "                   from them the commands the script does not name\n");
}

// The request's payload on one line, whatever it holds.
std::string oneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  zorvix::lineBufferStdout();
  std::string address = "127.0.12.10";
  int port = 80;
  zorvix::sim::ProcessorScript script;
  zorvix::ProjectOptions own("ipprocsim");
  own.addText("listen", address);
  own.addPort("port", port, true);
  own.addCustom("script", [&script](const std::string& value, std::string& why) {
    const std::optional<std::string> text = zorvix::readWholeFile(value);
    if (!text) {
      why = "cannot read '" + value + "'";
      return false;
    }
    return script.loadText(*text, why);
  });
  // The switch takes no value: it is picked out before the options that do.
  bool stateful = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string(argv[i]) == "--stateful") {
      stateful = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  if (const int code = own.parseOwnCommandLine(int(rest.size()) - 1, rest.data(), printUsage); code >= 0) return code;

  zorvix::logOpen("ipprocsim", LOG_LOCAL6, LOG_INFO);
  zorvix::StopSignals stop;
  try {
    zorvix::sim::FakeProcessor processor(address, port, script);
    if (stateful) processor.keepState();
    processor.onRequest([](const zorvix::sim::ProcessorRequest& request) {
      if (request.command.empty()) {
        std::printf("request (not a command) %s\n", oneLine(request.raw).c_str());
      } else {
        std::printf("request %s %s\n", request.command.c_str(), oneLine(request.payload).c_str());
      }
    });
    std::printf("ipprocsim: listening on %s:%d\n", processor.address().c_str(), processor.port());
    stop.wait();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ipprocsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
