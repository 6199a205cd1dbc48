/*
 * Converts the details file's text to a record and back. One key table serves both directions, and
 * FcbSession matches the board's lines against its third column. Values from the file and from the
 * board both pass through valueAfter, so they are cut alike and can be compared directly.
 */
#include "tools/fcbcmd/FcbDetails.h"

#include <cstring>

namespace zorvix::fcb {

// Indexed by Field, so the rows must keep the enum's order; it is also the order of the lines
// written.
const FieldKeys kFieldKeys[kFieldCount] = {
    {"IPADDR=", nullptr, "IPADDR="},
    {"NETMASK=", nullptr, "NETMASK="},
    {"GATEWAY=", nullptr, "GATEWAY="},
    {"FCB_ASSEMBLY=", "ASSEMBLY=", "ASSEMBLY="},
    {"FCB_SERIAL=", "SERIAL=", "SERIAL="},
    {"FCB_MAC0=", "MAC0=", "MAC0="},
    {"FCB_PRODUCT0=", "PRODUCT=", "PRODUCT="},
    {"FCB_VERSION=", nullptr, "VERSION="},
    {"FCB_QMX_SVN=", nullptr, "QMX_SVN="},
    {"FCB_VLAN_MODE=", nullptr, "VLAN_MODE="},
    {"CONTROL_MODE=", nullptr, "CONTROL_MODE="},
};

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool startsWith(std::string_view line, const char* key) {
  return key != nullptr && line.substr(0, std::strlen(key)) == key;
}

}  // namespace

std::string valueAfter(std::string_view line, size_t keyLength) {
  size_t i = keyLength;
  while (i < line.size() && isSpace(line[i])) ++i;
  const size_t start = i;
  while (i < line.size() && i - start < kMaxValue && !isSpace(line[i]) && line[i] != '\0') ++i;
  return std::string(line.substr(start, i - start));
}

FcbRecord parseDetails(std::string_view text) {
  FcbRecord record;
  // Marks fields set from the written spelling, so that FCB_SERIAL=A and SERIAL=B give A whichever
  // comes first.
  std::array<bool, kFieldCount> fromWrittenKey{};
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    // Only the first kMaxLine bytes are examined, but the whole line is removed below, so a cut
    // tail is not taken for a line of its own.
    const std::string_view line = text.substr(0, std::min(end, kMaxLine));
    text.remove_prefix(std::min(end + 1, text.size()));
    for (int f = 0; f < kFieldCount; ++f) {
      const FieldKeys& keys = kFieldKeys[f];
      if (startsWith(line, keys.file)) {
        record[f] = valueAfter(line, std::strlen(keys.file));
        fromWrittenKey[f] = true;
        break;
      }
      if (startsWith(line, keys.fileAlso)) {
        if (!fromWrittenKey[f]) record[f] = valueAfter(line, std::strlen(keys.fileAlso));
        break;
      }
    }
  }
  return record;
}

std::string formatDetails(const FcbRecord& record) {
  std::string text = "USE_DHCP=0\n";
  for (int f = 0; f < kFieldCount; ++f) text.append(kFieldKeys[f].file).append(record[f]) += '\n';
  return text;
}

}  // namespace zorvix::fcb
