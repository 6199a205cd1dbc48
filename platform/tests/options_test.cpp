#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Options.h"

using namespace zorvix;

namespace {

struct Parsed {
  int port = kBusPort;
  int listenPort = kBusPort;
  std::chrono::milliseconds period{1000};
  size_t count = 7;
  std::string path = "/default";
  std::string ring = "/anctest";
  bool flag = false;
  int status = -1;  // -1 went through; 1 refused
  std::string error;
};

// A program with one specified short option (-d) beside the project's own.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  ProjectOptions own("prog");
  own.addPort("bus-port", p.port);
  own.addPort("port", p.listenPort, true);
  own.addMilliseconds("period-ms", p.period);
  own.addCount("count", p.count, 1, 100);
  own.addPath("file", p.path);
  own.addSharedMemoryName("ring", p.ring);
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto table = own.longOptions();
  opterr = 0;
  optind = 0;  // a full re-initialisation of getopt between parses
  int c;
  while ((c = getopt_long(static_cast<int>(args.size()), argv.data(), "d", table.data(), nullptr)) != -1) {
    if (c == 'd') {
      p.flag = true;
      continue;
    }
    if (own.take(c, optarg) == ProjectOptions::kBad) {
      p.status = 1;
      p.error = own.lastError();
      return p;
    }
  }
  return p;
}

}  // namespace

TEST(ProjectOptions, GoodValuesAreStoredBesideSpecifiedOptions) {
  const Parsed p = parse({"-d", "--bus-port", "15001", "--port", "0", "--period-ms=250", "--count", "100",
                          "--file", "/etc/pw", "--ring", "/ring2"});
  EXPECT_EQ(p.status, -1) << p.error;
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.port, 15001);
  EXPECT_EQ(p.listenPort, 0);
  EXPECT_EQ(p.period, std::chrono::milliseconds(250));
  EXPECT_EQ(p.count, 100u);
  EXPECT_EQ(p.path, "/etc/pw");
  EXPECT_EQ(p.ring, "/ring2");
  EXPECT_EQ(parse({}).port, kBusPort);
}

TEST(ProjectOptions, BadValuesAreOneLineNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bus-port", "abc"}, "prog: --bus-port: 'abc' is not a port from 1 to 65535"},
      {{"--bus-port", "0"}, "prog: --bus-port: '0' is not a port from 1 to 65535"},
      {{"--port", "65536"}, "prog: --port: '65536' is not a port from 0 to 65535"},
      {{"--port", "-1"}, "prog: --port: '-1' is not a port from 0 to 65535"},
      {{"--port", " 80"}, "prog: --port: ' 80' is not a port from 0 to 65535"},
      {{"--port", "80x"}, "prog: --port: '80x' is not a port from 0 to 65535"},
      {{"--period-ms", "0"}, "prog: --period-ms: '0' is not a number of milliseconds from 1 to 86400000"},
      {{"--period-ms", "99999999999999999999999"},
       "prog: --period-ms: '99999999999999999999999' is not a number of milliseconds from 1 to 86400000"},
      {{"--count", "101"}, "prog: --count: '101' is not a whole number from 1 to 100"},
      {{"--file", ""}, "prog: --file: needs a path"},
      {{"--count"}, "prog: --count: needs a value"},
      {{"--ring", "/"}, "prog: --ring: '/' is not a shared-memory name such as /anctest"},
      {{"--ring", "ring"}, "prog: --ring: 'ring' is not a shared-memory name such as /anctest"},
      {{"--ring", "/../x"}, "prog: --ring: '/../x' is not a shared-memory name such as /anctest"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 1) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
}

TEST(ProjectOptions, UnknownOptionsAreLeftToTheProgram) {
  // The program decides about options that are neither its own nor ours.
  const Parsed p = parse({"--unknown", "-x", "--bus-port", "1"});
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.port, 1);
}

namespace {

TEST(ToolNumbers, TakeTheAutomaticBaseWholeAndWithinTheirBound) {
  const struct {
    const char* text;
    unsigned long long max;
    bool taken;
    unsigned long long value;
  } cases[] = {
      {"0x9140", 0xFFFF, true, 0x9140}, {"0X1f", 0xFFFF, true, 31}, {"010", 0xFFFF, true, 8},
      {"65535", 0xFFFF, true, 65535},   {"0", 0xFFFF, true, 0},     {"0xffffffff", 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"0x10000", 0xFFFF, false, 0},    {"65536", 0xFFFF, false, 0}, {"x3", 0xFFFF, false, 0},
      {"3x", 0xFFFF, false, 0},         {"08", 0xFFFF, false, 0},    {"-1", 0xFFFF, false, 0},
      {" 1", 0xFFFF, false, 0},         {"", 0xFFFF, false, 0},      {"0x", 0xFFFF, false, 0},
      {"2", 1, false, 0},               {"0x100000000", 0xFFFFFFFF, false, 0},
  };
  for (const auto& c : cases) {
    unsigned long long value = 0;
    EXPECT_EQ(parseToolNumber(c.text, c.max, value), c.taken) << c.text;
    if (c.taken) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
