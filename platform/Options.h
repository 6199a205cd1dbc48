#pragma once
// The project's own command-line options (ports, milliseconds, counts, paths)
// in one form for every program: --name VALUE, strictly checked. A bad or
// missing value is one line on stderr naming the option ("<program>: --port:
// 'abc' is not a port from 1 to 65535") and the program exits with status 1.
// The options a program inherits from the frame keep their own forms and are
// parsed beside these. parseCommandLine() runs the whole loop for a program
// that stops at an option it does not know:
//
//   zorvix::ProjectOptions own("protobridge", err);
//   own.addPort("bus-port", options.busPort);
//   const int status = own.parseCommandLine(argc, argv, "mvdh",
//       {{"verbose", no_argument, nullptr, 'v'}, ...},
//       [&](int letter, const char* value) { ...; return -1; });
//
// A program that reads its frame options in a loop of its own calls take()
// for every code getopt_long returns:
//
//   const auto table = own.longOptions();
//   while ((c = getopt_long(argc, argv, "dvm", table.data(), nullptr)) != -1) {
//     switch (c) {
//       case 'd': ...
//       default:
//         if (own.take(c, optarg) == zorvix::ProjectOptions::kBad) return 1;
//     }
//   }
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace zorvix {

// The port of the frame's message bus dispatcher.
constexpr int kBusPort = 15000;

class ProjectOptions {
 public:
  enum Result {
    kNotMine,  // the code is none of these options (a frame option, or an unknown one)
    kTaken,    // the value was stored
    kBad,      // the value was refused; the error line has been written
  };

  // `program` starts every error line, which goes to `errors`.
  explicit ProjectOptions(std::string program, std::FILE* errors = stderr);

  // A TCP or UDP port, 1 to 65535; with `zeroPicksFree`, 0 too (listening
  // ports: the system picks a free one).
  void addPort(const char* name, int& value, bool zeroPicksFree = false);
  // A period or time-out: a whole number of milliseconds, at least `min`.
  void addMilliseconds(const char* name, std::chrono::milliseconds& value, long long min = 1);
  // A whole number from `min` to `max`.
  void addCount(const char* name, size_t& value, size_t min = 0, size_t max = SIZE_MAX);
  // A file or folder; any non-empty text.
  void addPath(const char* name, std::string& value);
  // Any non-empty text (an address, a host name).
  void addText(const char* name, std::string& value);
  // A numeric IPv4 or IPv6 address (a listening address).
  void addNumericAddress(const char* name, std::string& value);
  // A POSIX shared-memory name such as /anctest: one leading slash and no
  // other, so the name stays in the shared-memory folder.
  void addSharedMemoryName(const char* name, std::string& value);
  // A value that needs more than a check, e.g. a file to read at once:
  // `apply` returns false and sets `why` to refuse it.
  using Apply = std::function<bool(const std::string& value, std::string& why)>;
  void addCustom(const char* name, Apply apply);

  // getopt_long's table: `frameOptions` (the long names of the options the
  // program inherits from the frame), then these, closed by the zero entry.
  // The table points into this object.
  std::vector<option> longOptions(std::initializer_list<option> frameOptions = {}) const;

  // Handles one result of getopt_long. With opterr = 0, a missing value makes
  // getopt_long return '?' (or ':') with optopt set: pass optopt then, and it
  // is reported here when the option is one of these.
  Result take(int code, const char* value);
  Result missingValue(int optoptCode);

  // The whole command line of a program of our own with no frame options:
  // these options and -h/--help, nothing else. Returns -1 to go on, else the
  // exit status: 0 after `usage` for the help, 1 after a refused value or
  // after `usage` for an unknown option. Arguments left over (from optind)
  // are the caller's.
  int parseOwnCommandLine(int argc, char** argv, const std::function<void()>& usage);

  // The whole command line of a program with frame options of its own:
  // `shortOptions` and `frameOptions` as getopt_long takes them (each long
  // one's val its letter), and `frameOption` called with the letter and its
  // value (null for none) for each, returning -1 to go on or the exit status
  // to stop with (0 after a help text). These options are taken beside them.
  // Returns -1 to go on (the operands from optind are the caller's), or the
  // exit status: 1 after one line for an option this program does not know
  // ("<program>: option `--bus-prot' is invalid. Try --help."), a frame
  // option without its value ("... option `-p' requires an argument. Try
  // --help."), a refused value of these, or, unless `operands` are
  // accepted, an argument left over ("... unexpected argument `x'. Try
  // --help."). The option is named as it was typed.
  enum class Operands { kRefused, kAccepted };
  using FrameOption = std::function<int(int letter, const char* value)>;
  int parseCommandLine(int argc, char** argv, const char* shortOptions, std::initializer_list<option> frameOptions,
                       const FrameOption& frameOption, Operands operands = Operands::kRefused);

  // The error line as written, for tests: "<program>: --<name>: <why>".
  const std::string& lastError() const { return lastError_; }

 private:
  struct Entry {
    std::string name;
    Apply apply;
  };
  void add(const char* name, Apply apply);
  Result refuse(const Entry& entry, const std::string& why);

  static constexpr int kFirstCode = 0x1000;
  std::string program_;
  std::FILE* errors_;
  std::vector<Entry> entries_;
  std::string lastError_;
};

// A whole decimal number: digits only (no sign, blank or suffix), within
// [min, max]. False when the text is anything else.
bool parseWholeNumber(const std::string& text, unsigned long long min, unsigned long long max,
                      unsigned long long& out);
// A whole number in the C library's automatic base, as the service tools
// take register numbers: 0x or 0X hexadecimal, a leading 0 octal, else
// decimal; no sign, blank or suffix; at most `max`. False otherwise, so that
// "x3" or "0x10000" for a 16-bit register is refused rather than cut to
// another register.
bool parseToolNumber(const std::string& text, unsigned long long max, unsigned long long& out);

}  // namespace zorvix
