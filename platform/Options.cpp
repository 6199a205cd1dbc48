/*
 * Turns command-line text into checked values written straight into the caller's variables. Each
 * add function stores a name with a function that checks and stores the value; the option's
 * position in entries_ plus kFirstCode becomes its getopt_long code. longOptions() hands those
 * codes to getopt_long, and take() or missingValue() maps a returned code back to its entry.
 * Register the options before the table is built, and keep their target variables alive until
 * parsing ends. Parsing works on getopt's global optind, optopt and opterr, so two parses must not
 * run at the same time.
 */
#include "platform/Options.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace zorvix {

bool parseWholeNumber(const std::string& text, unsigned long long min, unsigned long long max,
                      unsigned long long& out) {
  // UINT64_MAX has 20 digits, so longer text is refused at once, even when the excess is only
  // leading zeros.
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the value cannot wrap: in 18446744073709551616 the last digit
    // 6 meets 1844674407370955161, above the limit of 1844674407370955160, and is refused; a last
    // digit 5 gives UINT64_MAX and passes.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool parseToolNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
  // A lone "0" stays decimal, as both prefixes need a character after them. "0x" alone falls to
  // octal, where the x is refused; "010" gives 8 and "08" is refused.
  unsigned base = 10;
  size_t at = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    at = 1;
  }
  if (at >= text.size()) return false;
  unsigned long long value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // 16 is no digit in any of the bases, so every other character fails the base test below.
    unsigned digit = 16;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    // digit > max comes first, or max - digit could wrap. With max 65535, "0x10000" has reached
    // 4096 before its last digit, above 65535 / 16 = 4095, and is refused; "0xffff" just fits.
    if (digit >= base || digit > max || value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  out = value;
  return true;
}

ProjectOptions::ProjectOptions(std::string program, std::FILE* errors)
    : program_(std::move(program)), errors_(errors) {}

void ProjectOptions::add(const char* name, Apply apply) { entries_.push_back({name, std::move(apply)}); }

void ProjectOptions::addPort(const char* name, int& value, bool zeroPicksFree) {
  const unsigned long long low = zeroPicksFree ? 0 : 1;
  add(name, [&value, low](const std::string& text, std::string& why) {
    unsigned long long n = 0;
    if (!parseWholeNumber(text, low, 65535, n)) {
      why = "'" + text + "' is not a port from " + std::to_string(low) + " to 65535";
      return false;
    }
    value = static_cast<int>(n);
    return true;
  });
}

// `min` must not be negative: the cast would turn it into a huge lower bound that refuses every
// value.
void ProjectOptions::addMilliseconds(const char* name, std::chrono::milliseconds& value, long long min) {
  add(name, [&value, min](const std::string& text, std::string& why) {
    unsigned long long n = 0;
    // A day at most: periods and time-outs of the frame are seconds to minutes.
    if (!parseWholeNumber(text, static_cast<unsigned long long>(min), 86400000ULL, n)) {
      why = "'" + text + "' is not a number of milliseconds from " + std::to_string(min) + " to 86400000";
      return false;
    }
    value = std::chrono::milliseconds(static_cast<long long>(n));
    return true;
  });
}

void ProjectOptions::addCount(const char* name, size_t& value, size_t min, size_t max) {
  add(name, [&value, min, max](const std::string& text, std::string& why) {
    unsigned long long n = 0;
    if (!parseWholeNumber(text, min, max, n)) {
      why = "'" + text + "' is not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
      return false;
    }
    value = static_cast<size_t>(n);
    return true;
  });
}

void ProjectOptions::addPath(const char* name, std::string& value) {
  add(name, [&value](const std::string& text, std::string& why) {
    if (text.empty()) {
      why = "needs a path";
      return false;
    }
    value = text;
    return true;
  });
}

void ProjectOptions::addSharedMemoryName(const char* name, std::string& value) {
  add(name, [&value](const std::string& text, std::string& why) {
    // "/" alone is too short and "/a/b" has a second slash; the limit of 200 characters includes
    // the leading slash.
    if (text.size() < 2 || text[0] != '/' || text.find('/', 1) != std::string::npos || text.size() > 200) {
      why = "'" + text + "' is not a shared-memory name such as /anctest";
      return false;
    }
    value = text;
    return true;
  });
}

void ProjectOptions::addText(const char* name, std::string& value) {
  add(name, [&value](const std::string& text, std::string& why) {
    if (text.empty()) {
      why = "needs a value";
      return false;
    }
    value = text;
    return true;
  });
}

void ProjectOptions::addNumericAddress(const char* name, std::string& value) {
  add(name, [&value](const std::string& text, std::string& why) {
    // Sized for IPv6, so it holds either form. The parsed bytes are dropped and the text itself is
    // kept; host names fail, as inet_pton() resolves nothing.
    unsigned char buffer[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, text.c_str(), buffer) != 1 && inet_pton(AF_INET6, text.c_str(), buffer) != 1) {
      why = "'" + text + "' is not a numeric IPv4 or IPv6 address";
      return false;
    }
    value = text;
    return true;
  });
}

void ProjectOptions::addCustom(const char* name, Apply apply) { add(name, std::move(apply)); }

std::vector<option> ProjectOptions::longOptions(std::initializer_list<option> frameOptions) const {
  std::vector<option> table(frameOptions);
  for (size_t i = 0; i < entries_.size(); ++i) {
    // The codes start at 4096, above any option letter, so the third entry gets 4098. name points
    // into entries_, so adding an option later can leave the table with dangling pointers.
    table.push_back({entries_[i].name.c_str(), required_argument, nullptr, kFirstCode + static_cast<int>(i)});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

ProjectOptions::Result ProjectOptions::refuse(const Entry& entry, const std::string& why) {
  lastError_ = program_ + ": --" + entry.name + ": " + why;
  std::fprintf(errors_, "%s\n", lastError_.c_str());
  return kBad;
}

ProjectOptions::Result ProjectOptions::take(int code, const char* value) {
  // On an error the code names no option; getopt_long leaves that in optopt.
  if (code == '?' || code == ':') return missingValue(optopt);
  const int index = code - kFirstCode;
  // A frame option's letter gives a negative index, 'v' for example 118 - 4096, and so goes back
  // to the caller.
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return kNotMine;
  const Entry& entry = entries_[static_cast<size_t>(index)];
  std::string why;
  // A null value is passed as empty text, which the built-in checks refuse; a custom `apply`
  // decides for itself.
  if (!entry.apply(value ? value : "", why)) return refuse(entry, why);
  return kTaken;
}

ProjectOptions::Result ProjectOptions::missingValue(int optoptCode) {
  const int index = optoptCode - kFirstCode;
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return kNotMine;
  return refuse(entries_[static_cast<size_t>(index)], "needs a value");
}

int ProjectOptions::parseOwnCommandLine(int argc, char** argv, const std::function<void()>& usage) {
  const std::vector<option> table = longOptions({{"help", no_argument, nullptr, 'h'}});
  // Silences getopt's own messages, since refuse() and `usage` do the reporting. optind is not
  // reset here, so parsing starts from its current value.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, "h", table.data(), nullptr)) != -1) {
    if (c == 'h') {
      usage();
      return 0;
    }
    if (c == '?' || c == ':') {
      // A missing value already has its error line, so the usage text is shown only for other
      // errors.
      if (missingValue(optopt) == kBad) return 1;
      usage();
      return 1;
    }
    if (take(c, optarg) == kBad) return 1;
  }
  return -1;
}

namespace {

// The option a getopt_long error is about, as it was typed. getopt_long
// reports a long option by optopt 0 (unknown, ambiguous) or by the option's
// letter (a value missing or not wanted), a short one by its letter; a long
// option's element has been consumed when the error comes, and is the last
// one before optind, while a short one may sit inside a group ("-vx").
std::string typedOption(char** argv, int elementBefore) {
  const char* last = optind > 0 ? argv[optind - 1] : nullptr;
  // In "--verbose -xv" with x unknown, optind still points at "-xv", so the element before it is
  // "--verbose". optind not having moved shows that the error belongs to a short option. The test
  // of last[2] excludes a bare "--".
  const bool longOption = last != nullptr && (optopt == 0 || optind > elementBefore) && last[0] == '-' &&
                          last[1] == '-' && last[2] != '\0';
  if (longOption) {
    const std::string text(last);
    // "--bus-prot=5" is reported as "--bus-prot".
    return text.substr(0, text.find('='));
  }
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

int ProjectOptions::parseCommandLine(int argc, char** argv, const char* shortOptions,
                                     std::initializer_list<option> frameOptions, const FrameOption& frameOption,
                                     Operands operands) {
  const std::vector<option> table = longOptions(frameOptions);
  // A leading ':' tells a missing value (':') from an unknown option ('?').
  const std::string letters = std::string(":") + shortOptions;
  opterr = 0;
  optind = 0;  // a full restart of getopt, even after an earlier parse stopped halfway
  while (true) {
    // Taken before each call, so that typedOption() can see whether getopt_long moved past an
    // element.
    const int elementBefore = optind;
    const int c = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      // Comes before the general message, so a project option without its value gets one line
      // only, the one from refuse().
      if (missingValue(optopt) == kBad) return 1;
      const std::string typed = typedOption(argv, elementBefore);
      // '?' with a letter for a long option: a value given to one that takes none.
      const char* fault = c == ':'                                      ? "requires an argument"
                          : optopt != 0 && typed.compare(0, 2, "--") == 0 ? "takes no argument"
                                                                          : "is invalid";
      lastError_ = program_ + ": option `" + typed + "' " + fault + ". Try --help.";
      std::fprintf(errors_, "%s\n", lastError_.c_str());
      return 1;
    }
    // Project options are tried first; `continue` goes to the next option, while `break` leaves
    // only the switch and passes the letter to `frameOption`.
    switch (take(c, optarg)) {
      case kTaken:
        continue;
      case kBad:
        return 1;
      case kNotMine:
        break;
    }
    const int status = frameOption(c, optarg);
    if (status >= 0) return status;
  }
  if (operands == Operands::kRefused && optind < argc) {
    lastError_ = program_ + ": unexpected argument `" + argv[optind] + "'. Try --help.";
    std::fprintf(errors_, "%s\n", lastError_.c_str());
    return 1;
  }
  return -1;
}

}  // namespace zorvix
