// The options wallmaster and tilecaster share.
#include <getopt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "multiviewer/cardlib/WallOptions.h"

namespace {

// A status of -1 means the options were accepted and the program may go on; 1 is a refusal, with
// its reason in `error`.
struct Parsed {
  int status;
  zorvix::wall::WallOptions options;
  std::string error;
};

// Parses one command line as wallmaster would. `args` is taken by value because argv points into
// its strings, which must be writable and outlive the parse. Messages go to /dev/null through a
// stream opened once and shared by later calls; the test reads the error from lastError instead.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "wallmaster");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p{};
  static std::FILE* const quiet = std::fopen("/dev/null", "w");
  zorvix::ProjectOptions own("wallmaster", quiet);
  zorvix::wall::addWallOptions(own, p.options);
  optind = 0;  // getopt starts afresh for each command line
  p.status = own.parseOwnCommandLine(int(args.size()), argv.data(), [] {});
  p.error = own.lastError();
  return p;
}

TEST(WallOptions, ValuesAndRefusals) {
  // Zero is a legal card port and a legal apply wait, while the refusals below show that the bus
  // port and the link reply time must not be zero.
  Parsed ok = parse({"--hub-port", "7000", "--hub-listen", "0.0.0.0", "--card-port", "0", "--listen", "::1",
                     "--bus-port", "15001", "--program-dir", "/opt/x", "--ring-name", "/ring2", "--link-reply-ms",
                     "250", "--record-commands", "/tmp/c", "--apply-wait-ms", "0"});
  EXPECT_EQ(ok.status, -1) << ok.error;
  EXPECT_EQ(ok.options.hubPort, 7000);
  EXPECT_EQ(ok.options.hubListen, "0.0.0.0");
  EXPECT_EQ(ok.options.cardPort, 0);
  EXPECT_EQ(ok.options.listen, "::1");
  EXPECT_EQ(ok.options.busPort, 15001);
  EXPECT_EQ(ok.options.programDir, "/opt/x");
  EXPECT_EQ(ok.options.ringName, "/ring2");
  EXPECT_EQ(ok.options.linkReply.count(), 250);
  EXPECT_EQ(ok.options.recordCommands, "/tmp/c");
  EXPECT_EQ(ok.options.applyWait.count(), 0);

  // A default-constructed WallOptions has to hold the defaults itself, without any parse.
  const zorvix::wall::WallOptions defaults;
  EXPECT_EQ(defaults.hubPort, 6667);
  EXPECT_EQ(defaults.hubListen, "127.0.0.1");
  EXPECT_EQ(defaults.cardPort, 5255);
  EXPECT_EQ(defaults.applyWait.count(), 2000);
  EXPECT_EQ(defaults.linkReply.count(), 1000) << "the link daemon is given a second on a loaded controller";

  struct Bad {
    std::vector<std::string> args;
    const char* error;
  };
  for (const Bad& b : {Bad{{"--hub-listen", "localhost"}, "wallmaster: --hub-listen:"},
                       Bad{{"--ring-name", "../x"}, "wallmaster: --ring-name: '../x'"},
                       Bad{{"--bus-port", "0"}, "wallmaster: --bus-port:"},
                       Bad{{"--link-reply-ms", "0"}, "wallmaster: --link-reply-ms:"}}) {
    Parsed p = parse(b.args);
    EXPECT_EQ(p.status, 1) << b.args[0];
    // rfind with position 0 matches only at the start, so this compares the beginning of the
    // message and leaves the rest of its wording free.
    EXPECT_EQ(p.error.rfind(b.error, 0), 0u) << p.error;
  }
}

}  // namespace
