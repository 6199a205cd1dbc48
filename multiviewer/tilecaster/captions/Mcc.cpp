/*
 * Turns the text of an MCC caption file into time-coded packets. The text is cut into lines, the
 * first must carry the format key, and tabbed lines become entries: a time code of four fields and
 * packet bytes with the expansion letters written out. A parse error inside an entry is caught and
 * costs only that line, while an error in the file as a whole reaches the caller. Entries are not
 * checked as packets until mccEntryToCdp takes them, and mccTimestampToNanoseconds needs the rate
 * read from the header.
 */
#include "multiviewer/tilecaster/captions/Mcc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "platform/Files.h"

namespace multiview {
namespace {

// The position in kRates is the MccRate value and also the index into kFrameSeconds, so all three
// must keep the same order. The match is exact: "30DF" gives 3, while "29.97" gives kMccNoRate.
int32_t rateCode(const std::string& value) {
  static const char* const kRates[] = {"24", "25", "30", "30DF", "50", "60DF"};
  for (int32_t code = 0; code < int32_t(std::size(kRates)); ++code)
    if (value == kRates[code]) return code;
  return kMccNoRate;
}

// Seconds per frame of each rate code below kMccNoRate.
constexpr double kFrameSeconds[] = {1.0 / 24, 1.0 / 25, 1.0 / 30, 1.0 / 30, 0.02, 1.0 / 60};

// Accepts decimal digits only; a sign, a blank or an empty field raises `error`.
int32_t parseField(const std::string& text, const char* error) {
  if (text.empty()) throw std::runtime_error(error);
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw std::runtime_error(error);
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the value small enough that the next multiplication by ten
    // cannot overflow 64 bits.
    if (value > std::numeric_limits<int32_t>::max()) throw std::runtime_error(error);
  }
  return int32_t(value);
}

void parseTimestamp(const std::string& stamp, MccEntry& entry) {
  // Starting with one empty field makes the count one more than the number of colons, so exactly
  // three colons are needed.
  std::vector<std::string> fields(1);
  for (char c : stamp) {
    if (c == ':')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  if (fields.size() != 4) throw std::runtime_error("Timestamp field length error");
  entry.hours = parseField(fields[0], "Error parsing hour value");
  entry.minutes = parseField(fields[1], "Error parsing minute value");
  entry.seconds = parseField(fields[2], "Error parsing second value");
  entry.frames = parseField(fields[3], "Error parsing field value");
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes, int times = 1) {
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes);
}

}  // namespace

// Works as a two-state scan: `high` is -1 between pairs and holds the first digit inside one. A to
// F are always digits, so the expansion letters begin at G. For example "T02S" gives 61 01 02 96
// 69.
std::vector<uint8_t> expandMccData(const std::string& data) {
  std::vector<uint8_t> out;
  int high = -1;  // the first digit of a pair, once read
  for (char raw : data) {
    const char c = char(std::toupper(static_cast<unsigned char>(raw)));
    const int digit = hexValue(c);
    // Inside a pair only a digit may follow, so "4G" raises instead of being read as an expansion.
    if (high >= 0) {
      if (digit < 0) throw std::runtime_error("invalid upper hex byte received.");
      out.push_back(uint8_t(high << 4 | digit));
      high = -1;
      continue;
    }
    if (digit >= 0) {
      high = digit;
      continue;
    }
    switch (c) {
      case 'G': case 'H': case 'I': case 'J': case 'K': case 'L': case 'M': case 'N': case 'O':
        // The letter's distance from G sets the repeat count: G gives one group of three bytes, O
        // gives nine groups, 27 bytes.
        append(out, {0xFA, 0x00, 0x00}, c - 'G' + 1);
        break;
      case 'P': append(out, {0xFB, 0x80, 0x80}); break;
      case 'Q': append(out, {0xFC, 0x80, 0x80}); break;
      case 'R': append(out, {0xFD, 0x80, 0x80}); break;
      case 'S': append(out, {0x96, 0x69}); break;
      case 'T': append(out, {0x61, 0x01}); break;
      case 'U': append(out, {0xE1, 0x00, 0x00, 0x00}); break;
      case 'Z': append(out, {0x00}); break;
      default: throw std::runtime_error("Unknown character");
    }
  }
  // A lone digit at the end would otherwise vanish with half a byte.
  if (high >= 0) throw std::runtime_error("incomplete hex byte received.");
  return out;
}

namespace {

MccFile parseMcc(const std::string& text, std::ostream& errors) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Files written with CRLF line ends are as common as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  if (lines.empty()) throw std::runtime_error("Empty file");

  MccFile file;
  // The key before the first '=' must be exactly "File Format"; blanks around it or another key
  // make the whole file fail.
  const size_t equals = lines[0].find('=');
  if (equals == std::string::npos || lines[0].compare(0, equals, "File Format") != 0)
    throw std::runtime_error("MCC file header not found");
  file.format = lines[0].substr(equals + 1);

  for (const std::string& line : lines) {
    if (line.size() < 2 || line.compare(0, 2, "//") == 0) continue;
    // Lines with '=' count as headers only until the first entry has been stored; after that a
    // line is judged by its tab alone.
    if (file.entries.empty()) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) {
        if (line.compare(0, eq, "Time Code Rate") == 0) file.rate = rateCode(line.substr(eq + 1));
        continue;
      }
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    MccEntry entry;
    try {
      parseTimestamp(line.substr(0, tab), entry);
      entry.data = expandMccData(line.substr(tab + 1));
    } catch (const std::runtime_error& e) {
      errors << "Error parsing mcc entry: " << e.what() << " contents: " << line << "\n";
      continue;
    }
    // Reached only when both the time code and the data parsed, so a half-filled entry is never
    // stored.
    entry.line = line;
    file.entries.push_back(std::move(entry));
  }
  return file;
}

}  // namespace

MccFile readMccStream(std::istream& in, const std::string& name, std::ostream& errors) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("error while reading file: " + name);
  return parseMcc(text, errors);
}

MccFile readMccFile(const std::string& path, std::ostream& errors) {
  // Opened once just to tell a file that cannot be opened from one that fails while being read;
  // the descriptor itself is not used for reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("file not found or error while opening file: " + path);
  ::close(fd);
  const std::optional<std::string> text = zorvix::readWholeFile(path);
  if (!text) throw std::runtime_error("error while reading file: " + path);
  return parseMcc(*text, errors);
}

Cdp mccEntryToCdp(const MccEntry& entry) {
  const std::vector<uint8_t>& d = entry.data;
  if (d.size() <= 3) throw std::runtime_error("mcc data line size error");
  // The data count leaves out four bytes: DID, SDID, the count itself and the checksum. A count of
  // 73 therefore needs a line of 77 bytes. The size test before this one makes reading d[2] valid.
  if (size_t(d[2]) + 4 != d.size()) throw std::runtime_error("dataCount and line data size mismatch");
  if (d[0] != 0x61) throw std::runtime_error("unexpected DID");
  if (d[1] != 0x01) throw std::runtime_error("unexpected SDID");
  Cdp cdp;
  cdp.data.assign(d.begin() + 3, d.end());  // the packet and the checksum after it
  cdp.header = decodeCdpHeader(cdp.data.data(), cdp.data.size());
  if (cdp.header.identifier != CdpHeader::kIdentifier) throw std::runtime_error("unexpected CDP ID");
  return cdp;
}

int64_t mccTimestampToNanoseconds(const MccEntry& e, int32_t rate) {
  // Also guards the index into kFrameSeconds, which has no element for kMccNoRate.
  if (rate < 0 || rate >= kMccNoRate) return 0;
  // Each field can be as large as an int32_t, and that many hours exceed 64 bits in nanoseconds,
  // so the sum is made in 128 bits and clamped at the end.
  const __int128 whole = __int128(e.hours) * 3'600'000'000'000 + __int128(e.minutes) * 60'000'000'000 +
                         __int128(e.seconds) * 1'000'000'000;
  // The fraction of a nanosecond is cut off. At kMcc24, 01:00:00:12 is 3,600,000,000,000 plus
  // 500,000,000.
  const double frames = double(e.frames) * kFrameSeconds[rate] * 1e9;
  const __int128 total = whole + __int128(frames);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  return total > kMax ? kMax : total < kMin ? kMin : int64_t(total);
}

std::vector<uint8_t> unpack10BitWords(const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out;
  out.reserve(b.size() / 5 * 4);
  // The cast to eight bits drops the top two bits of each word. Bytes starting 58 50 hold a first
  // word of 0x161: 0x58 << 2 keeps 0x60, and 0x50 >> 6 adds 1, giving 0x61.
  for (size_t i = 0; i + 5 <= b.size(); i += 5) {
    out.push_back(uint8_t(b[i] << 2 | b[i + 1] >> 6));
    out.push_back(uint8_t(b[i + 1] << 4 | b[i + 2] >> 4));
    out.push_back(uint8_t(b[i + 2] << 6 | b[i + 3] >> 2));
    out.push_back(b[i + 4]);
  }
  return out;
}

}  // namespace multiview
