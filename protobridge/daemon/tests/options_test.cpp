// protobridge's command line.
#include <gtest/gtest.h>

#include <cstdio>

#include "protobridge/daemon/ProtobridgeOptions.h"

namespace {
struct Parsed {
  // -1 means the options were read and the program should carry on; 0 and 1 are exit statuses, for
  // help and for bad input.
  int code;
  std::string err;
  protobridge::ProtobridgeOptions options;
};

// Calls parseOptions the way main would and catches in memory what it prints. The argv entries
// point into the strings of `args`, so nothing may be added to or moved within `args` once the
// loop has filled argv.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "protobridge");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed parsed;
  char* text = nullptr;
  size_t size = 0;
  FILE* err = open_memstream(&text, &size);
  parsed.code = protobridge::parseOptions(static_cast<int>(args.size()), argv.data(), parsed.options, err);
  // The stream sets `text` and `size` reliably only on a flush or close, so the close has to come
  // before the copy. The buffer then belongs to the caller, hence the free.
  fclose(err);
  parsed.err.assign(text, size);
  free(text);
  return parsed;
}
}  // namespace

TEST(Options, DefaultsAndEveryOption) {
  Parsed none = parse({});
  EXPECT_EQ(none.code, -1);
  EXPECT_EQ(none.options.busPort, 15000);
  EXPECT_EQ(none.options.listenAddress, "");
  EXPECT_FALSE(none.options.standby);

  Parsed all = parse({"-m", "--verbose", "--bus-port", "15123", "--listen", "127.0.0.1"});
  EXPECT_EQ(all.code, -1);
  EXPECT_TRUE(all.options.standby);
  EXPECT_TRUE(all.options.verbose);
  EXPECT_EQ(all.options.busPort, 15123);
  EXPECT_EQ(all.options.listenAddress, "127.0.0.1");
  EXPECT_EQ(parse({"--listen", "::1"}).options.listenAddress, "::1");
}

// The whole text is compared, so a reworded line or a shifted column fails here. Help is written
// to the same stream as the errors.
TEST(Options, HelpIsTheFrameLinesThenOurOwn) {
  Parsed help = parse({"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err,
            "Zorvicore Third Party Protocol Interface\n"
            "example usage:\n"
            " protobridge [options]\n"
            "options:\n"
            "  -m --redundant-master        Start in Redundant master mode (wait for active)\n"
            "  -v --verbose                 Verbose logging\n"
            "  -d --daemon                  Run in daemon mode\n"
            "  -h --help                    Show this help\n"
            "     --bus-port <port>         Bus dispatcher port (15000)\n"
            "     --listen <address>        Address every protocol listener binds (every address)\n");
}

// 0 and 70000 lie on either side of the valid port range, and 15000x shows that a number with
// trailing characters is refused whole instead of being cut to 15000. Exact comparison of the
// output also proves that nothing follows the one line.
TEST(Options, BadInputIsOneLineAndStatusOne) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"-x"}, "protobridge: option `-x' is invalid. Try --help.\n"},
      {{"--bus-prot", "5"}, "protobridge: option `--bus-prot' is invalid. Try --help.\n"},
      {{"--verbose=yes"}, "protobridge: option `--verbose' takes no argument. Try --help.\n"},
      {{"--bus-port", "0"}, "protobridge: --bus-port: '0' is not a port from 1 to 65535\n"},
      {{"--bus-port", "70000"}, "protobridge: --bus-port: '70000' is not a port from 1 to 65535\n"},
      {{"--bus-port", "15000x"}, "protobridge: --bus-port: '15000x' is not a port from 1 to 65535\n"},
      {{"--listen", "localhost"}, "protobridge: --listen: 'localhost' is not a numeric IPv4 or IPv6 address\n"},
      {{"--listen"}, "protobridge: --listen: needs a value\n"},
      {{"extra"}, "protobridge: unexpected argument `extra'. Try --help.\n"},
  };
  for (const auto& c : cases) {
    Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.code, 1) << c.args[0];
    EXPECT_EQ(parsed.err, c.line);
  }
}
