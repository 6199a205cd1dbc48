#pragma once
// The project's own command-line options (ports, milliseconds, counts, paths)
// in one form for every program: --name VALUE, strictly checked. A bad or
// missing value is one line on stderr naming the option ("<program>: --port:
// 'abc' is not a port from 1 to 65535") and the program exits with status 1.
// The options a program inherits from the frame keep their own forms and are
// parsed by the program beside these, in the same getopt_long loop:
//
//   zorvix::ProjectOptions own("peerlinkd");
//   own.addPort("bus-port", options.busPort);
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
    kNotMine,  // the code is none of these options (a specified option, or an unknown one)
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

  // getopt_long's table: `specified` (the program's own long options), then
  // these, closed by the zero entry. The table points into this object.
  std::vector<option> longOptions(std::initializer_list<option> specified = {}) const;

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
