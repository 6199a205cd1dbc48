/*
 * Converts the old source numbering of the configuration text and fills in missing settings, all
 * in memory before one file replacement. upgradeMvConf calls convertPipSources when the text holds
 * no version line, then puts the lines from missingDefaultLines in front. convertPipSources checks
 * the source list before producing output, then goes line by line, with findSourceNumber locating
 * single numbers and ListEntries walking follow lists. A conversion error returns before the
 * write, leaving the file as it was.
 */
#include "multiviewer/tools/MvConfUpgrade.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix::mvtools {

namespace {

// The old numbering is one range cut in three: up to 512, 513 to 1024, and 1025 upwards. The parts
// must stay adjacent, because convertSource tells them apart by upper limit alone.
constexpr unsigned kLastSource = 512;
constexpr unsigned kFirstFollow = 513;
constexpr unsigned kLastFollow = 1024;
constexpr unsigned kFirstNone = 1025;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal digit run without its leading zeros ("0" stays "0").
std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The value of a digit run when it is at most `limit`; false when above.
bool valueUpTo(std::string_view digits, unsigned long long limit, unsigned long long& value) {
  // Zeros go before the length test, so a small number with long padding is still accepted.
  digits = withoutLeadingZeros(digits);
  if (digits.size() > 18) return false;  // past any limit used here, and no overflow below
  value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= limit;
}

// digits − k in decimal, for a digit run of any length whose value is at
// least k (a number too long for any integer type still converts exactly).
std::string decimalMinus(std::string_view digits, unsigned k) {
  digits = withoutLeadingZeros(digits);
  std::string out(digits);
  // Works from the last digit; borrow holds what is still to be subtracted from the columns to the
  // left. For 2000 − 1025 the columns give 5, 7, 9 and 0, and "0975" is trimmed to "975".
  unsigned borrow = k;
  for (size_t i = out.size(); i-- > 0 && borrow > 0;) {
    const unsigned d = static_cast<unsigned>(out[i] - '0');
    const unsigned take = borrow % 10;
    borrow /= 10;
    if (d >= take) {
      out[i] = static_cast<char>('0' + d - take);
    } else {
      out[i] = static_cast<char>('0' + d + 10 - take);
      // This column took ten from the next one, which therefore has one more to subtract.
      ++borrow;
    }
  }
  return std::string(withoutLeadingZeros(out));
}

// Gives 5 as "5 s", 600 as "87 df" and 1030 as "5 n". The order matters: the second subtraction
// relies on the first test having ruled out numbers up to 512.
std::string convertSource(std::string_view digits) {
  unsigned long long n = 0;
  if (valueUpTo(digits, kLastSource, n)) return std::to_string(n) + " s";
  if (valueUpTo(digits, kLastFollow, n)) return std::to_string(n - kFirstFollow) + " df";
  return decimalMinus(digits, kFirstNone) + " n";
}

constexpr std::string_view kSourceList = "pip-src-list=";
constexpr std::string_view kFollowList = "pip-dest-follow-list=";

}  // namespace

// Every candidate digit run shares the end of its name with the runs inside
// that name, so that end is found once: one pass over the text however it is
// made.
bool ListEntries::next(ListEntry& entry) {
  while (pos_ < text_.size()) {
    if (!isDigit(text_[pos_])) {
      ++pos_;
      continue;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    const size_t comma = pos_;
    if (comma >= text_.size() || text_[comma] != ',') continue;
    const size_t nameEnd = stopFrom(comma + 1);
    // An empty name, a backslash or the end of the text rules the candidate out. The search then
    // resumes at the comma, as pos_ has only passed the digits.
    if (nameEnd == comma + 1 || nameEnd >= text_.size() || text_[nameEnd] != '\t') continue;
    entry.number = text_.substr(start, comma - start);
    // Number and rest together are the whole entry: "513,CAM" and its tab split into "513" and
    // ",CAM" with the tab, so a caller can swap the number alone.
    entry.rest = text_.substr(comma, nameEnd + 1 - comma);
    pos_ = nameEnd + 1;
    return true;
  }
  return false;
}

// The first backslash or tab at or after `from` (the text's size when none).
size_t ListEntries::stopFrom(size_t from) {
  // The remembered stop can be reused because the scan only moves forward: it is still the first
  // one for any later start that has not passed it.
  if (!haveStop_ || stop_ < from) {
    stop_ = from;
    while (stop_ < text_.size() && text_[stop_] != '\\' && text_[stop_] != '\t') ++stop_;
    haveStop_ = true;
  }
  return stop_;
}

bool findSourceNumber(std::string_view line, size_t& nameEnd, size_t& numberEnd) {
  auto digitsFrom = [&line](size_t i) {
    const size_t start = i;
    while (i < line.size() && isDigit(line[i])) ++i;
    return i > start ? i : std::string_view::npos;
  };
  auto literalAt = [&line](size_t i, std::string_view word) { return line.substr(i, word.size()) == word; };
  // A failed match resumes one character on, so a later "head" in the same line can still match.
  for (size_t at = line.find("head"); at != std::string_view::npos; at = line.find("head", at + 1)) {
    size_t i = digitsFrom(at + 4);
    if (i == std::string_view::npos || !literalAt(i, "pip")) continue;
    i = digitsFrom(i + 3);
    if (i == std::string_view::npos || !literalAt(i, ".source=")) continue;
    // 8 is the length of ".source=". In "head1pip2.source=5" nameEnd becomes 17 and numberEnd 18.
    nameEnd = i + 8;
    numberEnd = digitsFrom(nameEnd);
    if (numberEnd == std::string_view::npos) continue;
    return true;
  }
  return false;
}

PipSourceConversion convertPipSources(std::string_view text) {
  PipSourceConversion result;
  const size_t list = text.find(kSourceList);
  if (list == std::string_view::npos) {
    result.error = "Error updating MV configuration file. Review MV assignments before updating again.\n";
    return result;
  }
  ListEntries sources(text.substr(list + kSourceList.size()));
  unsigned long long n = 0;
  // Runs to the end before any output is built, so an index above 512 aborts with an empty text.
  for (ListEntry entry; sources.next(entry);) {
    if (!valueUpTo(entry.number, kLastSource, n)) {
      result.error =
          "Make sure no source has an index greater than 512 before performing this upgrade. Future upgrades "
          "will not have this limitation. Aborting upgrade.\n";
      return result;
    }
  }

  std::string& out = result.text;
  // This line is what upgradeMvConf looks for; without it the next run would convert numbers that
  // are already converted.
  out = "mv_conf_version=1\n";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this passes the text's size and ends the loop; that line
    // still gets a newline in the output.
    start = end + 1;

    size_t nameEnd = 0;
    size_t numberEnd = 0;
    const size_t follow = line.find(kFollowList);
    if (findSourceNumber(line, nameEnd, numberEnd)) {
      out.append(line.substr(0, nameEnd));
      out += convertSource(line.substr(nameEnd, numberEnd - nameEnd));
    } else if (follow != std::string_view::npos) {
      const size_t entriesAt = follow + kFollowList.size();
      out.append(line.substr(0, entriesAt));
      ListEntries follows(line.substr(entriesAt));
      for (ListEntry entry; follows.next(entry);) {
        // valueUpTo has to come first, as it sets n. Accepted entries map 513 to 0 and 1024 to
        // 511; otherwise the partial output is dropped.
        if (!valueUpTo(entry.number, kLastFollow, n) || n < kFirstFollow) {
          result.text.clear();
          result.error = "Destination-follow entry " + std::string(entry.number) +
                         " is outside 513..1024. Review MV assignments before updating again.\n";
          return result;
        }
        out += std::to_string(n - kFirstFollow);
        out.append(entry.rest);
      }
    } else {
      out.append(line);
    }
    out += '\n';
  }
  result.ok = true;
  return result;
}

std::string missingDefaultLines(std::string_view text) {
  static constexpr std::string_view kDefaults[][2] = {
      {"cfg.def_glob_border_overlap=", "0"},
      {"cfg.def_glob_border_width=", "8"},
      {"cfg.def_glob_tally_border_width=", "8"},
      // The control daemon registers 8 and 4; these are the values the
      // upgraded layouts were made for.
      {"cfg.def_layout_a_pip=", "4"},
      {"cfg.def_layout_b_pip=", "8"},
  };
  std::string lines;
  for (const auto& d : kDefaults) {
    // A setting already present keeps its value, whatever that is.
    if (text.find(d[0]) != std::string_view::npos) continue;
    lines.append(d[0]).append(d[1]) += '\n';
  }
  return lines;
}

int upgradeMvConf() {
  std::printf("Parsing layout file: %s\n", kMvConfPath);
  const std::string path = rootedPath(kMvConfPath);
  std::optional<std::string> text = readWholeFile(path);
  // A file that cannot be read counts as nothing to do, not as a failure.
  if (!text) {
    std::fprintf(stderr, "No mv.conf file to update\n");
    return 0;
  }
  std::printf("Reading existing config file: %s\n", kMvConfPath);
  bool changed = false;
  if (text->find("mv_conf_version=") == std::string::npos) {
    std::printf("Updating config file: %s\n", kMvConfPath);
    PipSourceConversion converted = convertPipSources(*text);
    if (!converted.ok) {
      std::fputs(converted.error.c_str(), stderr);
      return -1;
    }
    *text = std::move(converted.text);
    changed = true;
  }
  // Looked up in the text as converted, and done for files that already carry the version too, so
  // settings added later still arrive.
  const std::string defaults = missingDefaultLines(*text);
  if (!changed && defaults.empty()) return 0;

  struct stat st {};
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // The defaults land above the version line, which does no harm to the version test since it
  // searches the whole text.
  if (replaceFileAtomically(path, defaults + *text, mode) != FileWrite::kWritten) {
    std::fprintf(stderr, "Failed to write %s: %s\n", kMvConfPath, std::strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace zorvix::mvtools
