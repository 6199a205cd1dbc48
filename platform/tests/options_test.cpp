/*
 * Checks option parsing at two levels: parse() runs its own getopt_long loop and hands the
 * project's options to take(), while parseWhole() leaves the whole command line to
 * parseCommandLine(). Both build an argv over strings they own and return what was stored together
 * with the error text. getopt keeps its position in the global optind, so parses cannot overlap
 * and each has to start from a reset. Number parsing for tools is checked separately by a table of
 * texts and bounds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Options.h"

using namespace zorvix;

namespace {

// The initial values double as the defaults: an option that is not given must leave its field as
// it stands here.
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

// A program with one frame option (-d) beside the project's own.
Parsed parse(std::vector<std::string> args) {
  // The options are registered with references to these fields, so take() stores straight into p,
  // which has to outlive own's use.
  Parsed p;
  ProjectOptions own("prog");
  own.addPort("bus-port", p.port);
  // The third argument admits port 0, which the option above refuses.
  own.addPort("port", p.listenPort, true);
  own.addMilliseconds("period-ms", p.period);
  own.addCount("count", p.count, 1, 100);
  own.addPath("file", p.path);
  own.addSharedMemoryName("ring", p.ring);
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here until
  // parsing is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto table = own.longOptions();
  // Stops getopt from printing its own messages to stderr; the text under test comes from
  // lastError().
  opterr = 0;
  optind = 0;  // a full re-initialisation of getopt between parses
  int c;
  while ((c = getopt_long(static_cast<int>(args.size()), argv.data(), "d", table.data(), nullptr)) != -1) {
    if (c == 'd') {
      p.flag = true;
      continue;
    }
    // getopt_long answers '?' both for an unknown option and for a missing value, since the short
    // option string has no leading ':'. take() has to tell them apart: a final --count is kBad,
    // while --unknown is not and the loop goes on.
    if (own.take(c, optarg) == ProjectOptions::kBad) {
      p.status = 1;
      p.error = own.lastError();
      return p;
    }
  }
  return p;
}

}  // namespace

TEST(ProjectOptions, GoodValuesAreStoredBesideFrameOptions) {
  // Covers both spellings of a value, separate and after '=', and the inclusive limits: 0 for the
  // port that admits it and 100 for the count.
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
  // The rows step just past each limit and try text a lenient number parser would let through: a
  // leading blank, trailing letters, and a number too long for 64 bits. The upper limit of
  // 86400000 ms is 24 * 60 * 60 * 1000, one day. A value such as -1 still reaches the check
  // because getopt takes the next word as the argument even when it starts with a dash.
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
  // The port is stored although two unknown options came before it, so they did not end the parse.
  EXPECT_EQ(p.port, 1);
}

namespace {

// A whole command line: the frame options -v/--verbose, -d/--daemon,
// -p/--prefix VALUE and -h/--help beside --bus-port.
struct CommandLine {
  // -1 means go on, 0 that help ended the parse, 1 that the input was refused.
  int status = -1;
  std::string frame;  // the frame options seen, e.g. "v d p=x "
  std::string error;  // the line written
  int port = kBusPort;
  // The value of optind after the parse: the index in the reordered argv where the operands begin.
  int operandsFrom = 0;
};

// Runs one complete parse and collects everything it leaves behind. Since argv[0] is a full path,
// the "prog:" expected in the messages can only come from the name given to the constructor.
CommandLine parseWhole(std::vector<std::string> args,
                       ProjectOptions::Operands operands = ProjectOptions::Operands::kRefused) {
  CommandLine line;
  args.insert(args.begin(), "/usr/bin/prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* text = nullptr;
  size_t size = 0;
  // A stream that writes into memory it allocates itself; text and size are dependable only after
  // a flush or close.
  std::FILE* errors = open_memstream(&text, &size);
  ProjectOptions own("prog", errors);
  own.addPort("bus-port", line.port);
  line.status = own.parseCommandLine(
      static_cast<int>(args.size()), argv.data(), "vdp:h",
      {{"verbose", no_argument, nullptr, 'v'},
       {"daemon", no_argument, nullptr, 'd'},
       {"prefix", required_argument, nullptr, 'p'},
       {"help", no_argument, nullptr, 'h'}},
      [&](int letter, const char* value) {
        // Any result but -1 ends the parse and becomes its status, so help gives 0 and later words
        // are not looked at.
        if (letter == 'h') return 0;
        // value is null for an option without an argument and must be tested before it is added:
        // -v adds "v " and -p x adds "p=x ".
        line.frame += std::string(1, static_cast<char>(letter)) + (value ? std::string("=") + value : "") + " ";
        return -1;
      },
      operands);
  line.operandsFrom = optind;
  // Closing comes first because it settles text and size; the buffer then belongs to the caller
  // and has to be freed.
  std::fclose(errors);
  line.error.assign(text, size);
  std::free(text);
  return line;
}

}  // namespace

TEST(ProjectCommandLine, FrameAndProjectOptionsAreTakenTogether) {
  // Mixes bundled letters, a value attached to its letter and a shortened long name. --verb is
  // enough for --verbose because no other long option starts that way. --bus-port is missing from
  // the frame text since it goes to line.port.
  const CommandLine all = parseWhole({"-vd", "--prefix", "x", "--bus-port=15001", "-py", "--daemon", "--verb"});
  EXPECT_EQ(all.status, -1) << all.error;
  EXPECT_EQ(all.frame, "v d p=x p=y d v ");
  EXPECT_EQ(all.port, 15001);
  EXPECT_EQ(all.error, "");
  EXPECT_EQ(parseWhole({"-v", "-h", "-x"}).status, 0);  // the help ends it first
  const CommandLine operands = parseWhole({"one", "-v", "two"}, ProjectOptions::Operands::kAccepted);
  EXPECT_EQ(operands.status, -1);
  // The words prog, one, -v, two become prog, -v, one, two, which puts the first operand at index
  // 2.
  EXPECT_EQ(operands.operandsFrom, 2);  // the operands are moved behind the options
}

// Each fault is one line naming the option as it was typed, and status 1.
TEST(ProjectCommandLine, BadInputIsOneLineNamingWhatWasTyped) {
  // In a bundle such as -vx only the faulty letter is named, and a long option is named without
  // its "=5". A shortened name stays as typed, so --pre is not spelled out as --prefix. In "one
  // -x" the bad option is reported rather than the operand, whereas "-v extra" fails on the
  // operand alone.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"--bus-prot", "5"}, "prog: option `--bus-prot' is invalid. Try --help.\n"},
      {{"--bus-prot=5"}, "prog: option `--bus-prot' is invalid. Try --help.\n"},
      {{"-x"}, "prog: option `-x' is invalid. Try --help.\n"},
      {{"-vx"}, "prog: option `-x' is invalid. Try --help.\n"},
      {{"--verbose", "-dx"}, "prog: option `-x' is invalid. Try --help.\n"},
      {{"one", "-x"}, "prog: option `-x' is invalid. Try --help.\n"},
      {{"--verbose=1"}, "prog: option `--verbose' takes no argument. Try --help.\n"},
      {{"-p"}, "prog: option `-p' requires an argument. Try --help.\n"},
      {{"-vp"}, "prog: option `-p' requires an argument. Try --help.\n"},
      {{"--pre"}, "prog: option `--pre' requires an argument. Try --help.\n"},
      {{"--bus-port"}, "prog: --bus-port: needs a value\n"},
      {{"--bus-port", "0"}, "prog: --bus-port: '0' is not a port from 1 to 65535\n"},
      {{"-v", "extra"}, "prog: unexpected argument `extra'. Try --help.\n"},
  };
  for (const auto& c : cases) {
    const CommandLine line = parseWhole(c.args);
    EXPECT_EQ(line.status, 1) << c.line;
    // Comparing the whole text also catches a second line or a missing newline.
    EXPECT_EQ(line.error, c.line);
  }
}

namespace {

TEST(ToolNumbers, TakeTheAutomaticBaseWholeAndWithinTheirBound) {
  // A 0x prefix means hexadecimal and a leading 0 octal, so "010" is 8 and "08" is refused because
  // 8 is no octal digit. "0x" has no digits after its prefix, and "-1" must not wrap round to a
  // huge unsigned value. Limits are inclusive: 65535 passes under 0xFFFF, 0x10000 does not.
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
    // A refused text is checked only for its refusal; what value then holds is left open.
    if (c.taken) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
