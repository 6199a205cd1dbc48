// Every default a daemon's help names is the value its option parser gives
// when the option is absent: a default changed in the code and not in the
// help (or the other way round) misleads whoever reads the help to tune a
// frame. Each daemon is a row of the table below: its help as the parser
// prints it, and the values its parser leaves with no options, by option.
// An option whose help names a number or a path as its default must have its
// value in the row; one whose default is a phrase ("every address") may.
#include <gtest/gtest.h>
#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Switchboard/daemon/SwitchboardOptions.h"
#include "bushub/DispatcherOptions.h"
#include "common/log/RollingLog.h"
#include "frontpaneld/FrontpaneldOptions.h"
#include "heritaged/daemon/HeritagedOptions.h"
#include "link/QSLIDaemon/DaemonOptions.h"
#include "multiviewer/cardlib/WallOptions.h"
#include "peerlinkd/PeerlinkdOptions.h"
#include "protobridge/daemon/ProtobridgeOptions.h"
#include "statewarden/StatewardenOptions.h"
#include "virovovov/VirovovovOptions.h"
#include "zorvixrouter/daemon/ZorvixrouterOptions.h"

namespace {

using Values = std::map<std::string, std::string>;

// What `run` prints on standard output and standard error.
std::string printedBy(const std::function<void()>& run) {
  // Text still buffered from earlier output has to leave before descriptors 1 and 2 are switched,
  // or it would land in the file and be taken for the help.
  std::fflush(stdout);
  std::fflush(stderr);
  // A file rather than a pipe, because nobody reads while the parser prints, and a long help could
  // fill a pipe and block.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "(no temporary file)";
  // The duplicates keep the original outputs for the way back. Descriptors 1 and 2 then share one
  // open file and one offset, so what is written through either is appended instead of overwriting
  // the other.
  const int out = ::dup(1), err = ::dup(2);
  ::dup2(::fileno(file), 1);
  ::dup2(::fileno(file), 2);
  run();
  // This flush must come before the descriptors are put back; otherwise the help held in the stdio
  // buffers would go to the real output and be absent from the result.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
  std::string text;
  // The writes left the shared offset at the end of the file, so reading has to start with a
  // rewind.
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

// Calls a parser with the program name and `words`, getopt started afresh.
template <typename Parse>
int parse(const char* program, std::vector<std::string> words, Parse parser) {
  // words is a copy owned by this call, and argv will point into its strings. It must therefore be
  // complete before the pointers are collected, as inserting later could move the strings.
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // With glibc, 0 also resets the internal state of the scan, which the usual 1 does not. That
  // matters here because the same process parses many unrelated command lines one after another.
  optind = 0;
  return parser(static_cast<int>(words.size()), argv.data());
}

std::string text(long long value) { return std::to_string(value); }
// The count carries no unit, as in a help text that says 2000 for an option in milliseconds. A
// coarser duration converts on the way in: seconds(2) gives 2000 as well.
std::string text(std::chrono::milliseconds value) { return std::to_string(value.count()); }

// One row of the table, with the daemon's own option type hidden behind two functions so that rows
// of different types fit in one array. Both functions run the parser when they are called, not
// when the table is built.
struct Daemon {
  const char* name;
  std::function<std::string()> help;
  std::function<Values()> absent;
};

// A daemon whose parser fills `Options` (calling `parseWith(argc, argv,
// options)`) and prints its help for `helpWord`; `read` gives the values.
template <typename Options, typename ParseWith, typename Read>
Daemon daemon(const char* name, const char* helpWord, ParseWith parseWith, Read read) {
  // The lambdas capture by value because the row outlives this call. name and helpWord are copied
  // as bare pointers, so they must point to text that lives as long as the table, as string
  // literals do.
  return {name,
          [=] {
            return printedBy([&] {
              // A new object for the help run and another for the run without options, so that
              // nothing the first one sets can pass for a default in the second. The parser's
              // return value is not used here; the help is judged by what was printed.
              Options o;
              parse(name, {helpWord}, [&](int c, char** v) { return parseWith(c, v, o); });
            });
          },
          [=] {
            Options o;
            // The empty list still becomes an argv with the program name in it. What read sees
            // afterwards is the type's initial values plus whatever the parser fills in itself.
            parse(name, {}, [&](int c, char** v) { return parseWith(c, v, o); });
            return read(o);
          }};
}

// Does nothing but report true, so the parser that calls it carries on within the test process.
bool noDetach() { return true; }
int noDaemon() { return 0; }

// QSLIDaemon's parser makes its options.
struct QsliOptions {
  // Starts empty so that this struct can be default-constructed as daemon() requires, and is
  // filled by the lambda that calls the parser.
  std::optional<DaemonOptions> options;
  int status = 0;
};

const Daemon kDaemons[] = {
    daemon<DispatcherSettings>(
        "bushub", "--help", [](int c, char** v, DispatcherSettings& s) { return parseDispatcherOptions(c, v, s); },
        [](const DispatcherSettings& s) {
          // The keys must be spelled the way namedDefaults reports an option: the long name where
          // the help line has one, the short name otherwise. Each key given here must also have a
          // default in the help, since the test compares the counts.
          return Values{{"--port", text(s.port)},
                        {"--login-timeout-ms", text(s.loginTimeout)},
                        {"--silence-timeout-ms", text(s.silenceTimeout)},
                        {"--tick-ms", text(s.tick)},
                        // 0 leaves the packet log its own size.
                        {"--packet-log-size", text(s.packetLogSize ? s.packetLogSize : RollingLog::kDefaultSizeLimit)},
                        {"--peer-reconnect-ms", text(s.peerReconnectPeriod)},
                        {"--send-queue-bytes", text(s.sendQueueBytes)},
                        {"--prelogin-frame-limit", text(s.preLoginFrameLimit)},
                        {"--unparseable-limit", text(s.unparseableLimit)}};
        }),
    daemon<PeerlinkdOptions>(
        "peerlinkd", "--help", [](int c, char** v, PeerlinkdOptions& o) { return parsePeerlinkdOptions(c, v, o); },
        [](const PeerlinkdOptions& o) {
          return Values{{"--bus-host", o.host},
                        {"--bus-port", text(o.port)},
                        {"--databases", o.databases},
                        {"--reconnect-ms", text(o.reconnect)}};
        }),
    daemon<statewarden::StatewardenOptions>(
        "statewarden", "-h",
        [](int c, char** v, statewarden::StatewardenOptions& o) { return statewarden::parseOptions(c, v, o, stderr); },
        [](const statewarden::StatewardenOptions& o) {
          return Values{{"--bus-port", text(o.busPort)}, {"--scan-period", text(o.scanPeriod)}};
        }),
    daemon<virovovov::VirovovovOptions>(
        "virovovov", "--help",
        [](int c, char** v, virovovov::VirovovovOptions& o) { return virovovov::parseOptions(c, v, o, stderr); },
        [](const virovovov::VirovovovOptions& o) {
          return Values{{"--port", text(o.loop.port)},
                        {"--join-pause-ms", text(o.loop.joinPause)},
                        {"--receive-ms", text(o.loop.receiveTimeout)},
                        {"--retry-ms", text(o.retry)},
                        {"--bus-port", text(o.notices.busPort)},
                        {"--name-port", text(o.notices.namePort)},
                        {"--slp-pause-ms", text(o.notices.slpPause)},
                        {"--connect-timeout-ms", text(o.notices.connectTimeout)},
                        {"--send-hold-ms", text(o.notices.sendHold)}};
        }),
    daemon<zorvix::frontpanel::FrontpaneldOptions>(
        "frontpaneld", "--help",
        [](int c, char** v, zorvix::frontpanel::FrontpaneldOptions& o) {
          return zorvix::frontpanel::parseFrontpaneldOptions(c, v, o, stdout, stderr, noDetach);
        },
        [](const zorvix::frontpanel::FrontpaneldOptions& o) {
          // The value compared is the path menuFilePath makes from the field, not the field
          // itself.
          return Values{{"-f", zorvix::frontpanel::menuFilePath(o.menuFile)},
                        {"--bus-port", text(o.busPort)},
                        {"--time-scale-percent", text(o.timeScalePercent)}};
        }),
    daemon<QsliOptions>(
        "QSLIDaemon", "-h",
        [](int c, char** v, QsliOptions& o) {
          o.options = parseDaemonOptions(c, v, o.status);
          return o.status;
        },
        [](const QsliOptions& q) {
          // Without options there is nothing to read, and the empty result makes the test stop
          // with its message about a refused command line.
          if (!q.options) return Values{};
          const DaemonOptions& o = *q.options;
          // 6 is syslog's LOG_INFO, which the help gives by name. Another level comes out as its
          // number and so fails the comparison.
          return Values{{"-l", o.logLevel == 6 ? "LOG_INFO" : text(o.logLevel)},
                        {"--sem-key-base", text(o.semKeyBase)},
                        {"--ring-name", o.ringName},
                        {"--anc-start-ms", text(o.ancStart)},
                        {"--anc-period-ms", text(o.ancPeriod)}};
        }),
    daemon<ZorvixrouterOptions>(
        "zorvixrouter", "--help",
        [](int c, char** v, ZorvixrouterOptions& o) { return parseZorvixrouterOptions(c, v, o, stderr, noDaemon); },
        [](const ZorvixrouterOptions& o) {
          return Values{{"--bus-port", text(o.busPort)},
                        {"--go-time-pause-ms", text(o.goTimePause)},
                        {"--fan-settle-ms", text(o.fanSettle)},
                        {"--time-scale-percent", text(o.timeScalePercent)},
                        {"--link-reply-ms", text(o.linkReplyWait)},
                        {"--ip-board-network", o.ipBoardNetwork},
                        {"--ip-board-port", text(o.ipBoardPort)},
                        {"--fan-unit-port", text(o.fanUnitPort)},
                        {"--fan-units", text(o.fanUnits)},
                        {"--krelt-port-1", text(o.kreltPort1)},
                        {"--krelt-port-2", text(o.kreltPort2)}};
        }),
    daemon<SwitchboardOptions>(
        "Switchboard", "-h",
        [](int c, char** v, SwitchboardOptions& o) { return parseSwitchboardOptions(c, v, o, stderr, noDaemon); },
        [](const SwitchboardOptions& o) {
          return Values{{"-w", text(o.queueDepth)},
                        {"-n", text(o.maxWorkers)},
                        {"--bus-port", text(o.busPort)},
                        {"--tally-resend-ms", text(o.tallyResendPeriod)},
                        {"--set-pause-ms", text(o.setPause)}};
        }),
    daemon<protobridge::ProtobridgeOptions>(
        "protobridge", "-h",
        [](int c, char** v, protobridge::ProtobridgeOptions& o) { return protobridge::parseOptions(c, v, o, stderr); },
        [](const protobridge::ProtobridgeOptions& o) { return Values{{"--bus-port", text(o.busPort)}}; }),
    daemon<heritaged::HeritagedOptions>(
        "heritaged", "-h",
        [](int c, char** v, heritaged::HeritagedOptions& o) { return heritaged::parseOptions(c, v, o, stderr); },
        [](const heritaged::HeritagedOptions& o) {
          return Values{{"--bus-port", text(o.busPort)},
                        {"--hbus-device", o.hbusDevice},
                        {"--hbus-echo-wait", text(o.hbusEchoWait)},
                        {"--ips-port", text(o.ipsPort)},
                        {"--ips-tick", text(o.ipsTick)}};
        }),
    // wallmaster's and tilecaster's own options, which both print.
    daemon<zorvix::wall::WallOptions>(
        "wallmaster", "--help",
        [](int c, char** v, zorvix::wall::WallOptions& o) {
          // Built anew for both the help run and the empty one. The options are registered against
          // o, the same object that the next lambda reads once parsing is over.
          zorvix::ProjectOptions own("wallmaster");
          zorvix::wall::addWallOptions(own, o);
          return own.parseOwnCommandLine(c, v, [] { std::fputs(zorvix::wall::kWallOptionsHelp, stdout); });
        },
        [](const zorvix::wall::WallOptions& o) {
          return Values{{"--hub-port", text(o.hubPort)},
                        {"--hub-listen", o.hubListen},
                        {"--card-port", text(o.cardPort)},
                        {"--bus-port", text(o.busPort)},
                        {"--ring-name", o.ringName},
                        {"--link-reply-ms", text(o.linkReply)},
                        {"--apply-wait-ms", text(o.applyWait)}};
        }),
};

// The option of a help line (its first long name, else its first short
// one) and the default in its last parentheses; nothing for a line that
// names no option or no default.
struct NamedDefault {
  std::string option;
  std::string value;
};

// The casts matter because isspace is undefined for negative values, which a plain char can have
// for bytes above 127.
std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// "15000; 0 picks a free port" -> 15000, "0: 200 us" -> 0, "default 2" -> 2,
// "default = LOG_INFO" -> LOG_INFO, "default is '/x'" -> /x, "4 MiB" -> 4194304.
std::string defaultValue(std::string inside) {
  // Cutting at the first semicolon or colon drops the explanation after the value; with neither
  // present, substr takes the whole text.
  inside = trimmed(inside.substr(0, inside.find_first_of(";:")));
  // The order counts, since a lead is removed at most once and the next is tried on what remains:
  // "default is '/x'" loses "default ", then "is ", and leaves the quoted path.
  for (const std::string lead : {"default ", "is ", "= "}) {
    if (inside.compare(0, lead.size(), lead) == 0) inside = trimmed(inside.substr(lead.size()));
  }
  // The length check keeps a single quote mark from counting as both the opening and the closing
  // one.
  if (inside.size() >= 2 && inside.front() == '\'' && inside.back() == '\'') {
    inside = inside.substr(1, inside.size() - 2);
  }
  const size_t mib = inside.find(" MiB");
  // The unit has to end the text, and what stands before it must start with a number, because
  // stoull throws otherwise. For "4 MiB" the unit is found at 1, 1 + 4 equals the length 5, and 4
  // << 20 is 4194304.
  if (mib != std::string::npos && mib + 4 == inside.size()) {
    inside = std::to_string(std::stoull(inside.substr(0, mib)) << 20);
  }
  return inside;
}

std::vector<NamedDefault> namedDefaults(const std::string& help) {
  // A line indented 8 or more blanks without an option of its own goes on
  // the line before.
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    // A leading dash starts a new entry however deep it is indented, and so does a shallow line of
    // prose. Joining the rest lets a parenthesis that opens on one line close on the next.
    if (line[first] != '-' && first >= 8 && !lines.empty()) {
      lines.back() += " " + line.substr(first);
    } else {
      lines.push_back(line);
    }
  }
  std::vector<NamedDefault> found;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word, option;
    // Looking at three words covers forms such as "-p N, --port" without picking up an option that
    // the description mentions later. In "-p, --port" the first word has three characters, so it
    // is passed over and the long name is found.
    for (int i = 0; i < 3 && words >> word; ++i) {
      if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
        option = word;
        break;
      }
      // A short name is just remembered, as a long one among the remaining words still replaces
      // it.
      if (word.size() == 2 && word[0] == '-' && option.empty()) option = word;
    }
    // Searching from the right skips earlier remarks in parentheses. For "(default 2)" alone, open
    // is 0 and close is 10, so nine characters go to defaultValue, which returns 2.
    const size_t open = line.rfind('(');
    const size_t close = line.find(')', open == std::string::npos ? 0 : open);
    if (option.empty() || open == std::string::npos || close == std::string::npos) continue;
    found.push_back({option, defaultValue(line.substr(open + 1, close - open - 1))});
  }
  return found;
}

// Tells a default that can be checked from a phrase by its first character alone: "15000" and "/x"
// count as values, "LOG_INFO" and "every address" do not.
bool isValue(const std::string& text) {
  return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '/');
}

TEST(HelpDefaults, EveryDefaultTheHelpNamesIsTheValueUsedWithoutTheOption) {
  for (const Daemon& daemon : kDaemons) {
    SCOPED_TRACE(daemon.name);
    const std::string help = daemon.help();
    const Values absent = daemon.absent();
    // An empty row would have nothing to compare, so it is reported here as a failure in its own
    // right; being an ASSERT, it also ends the test for the daemons after it.
    ASSERT_FALSE(absent.empty()) << "the parser refused an empty command line";
    size_t compared = 0;
    for (const NamedDefault& named : namedDefaults(help)) {
      const auto value = absent.find(named.option);
      // A phrase may go without an entry in the row, but a number or path may not, so an option
      // newly given a default in the help cannot slip by unchecked.
      if (value == absent.end()) {
        EXPECT_FALSE(isValue(named.value))
            << named.option << ": the help names the default " << named.value
            << "; give the row of " << daemon.name << " in this test the option's value\n"
            << help;
        continue;
      }
      // The comparison is between texts, so a help line has to give the number in the same unit as
      // the option's value: "2 s" does not equal 2000.
      EXPECT_EQ(named.value, value->second) << named.option << " of " << daemon.name;
      ++compared;
    }
    // Catches the opposite gap, an option in the row whose default has gone from the help. With
    // three entries in the row and two of them named by the help, compared is 2 and the check
    // fails.
    EXPECT_EQ(compared, absent.size()) << "an option of the row whose default the help does not name:\n" << help;
  }
}

}  // namespace
