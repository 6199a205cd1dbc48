/*
 * Converts between GVG Native wire bytes and packets. A packet's type is an index into one code
 * table, which parse searches by request code and encode reads for the request or response code.
 * The hex and log helpers work on plain text and keep no state.
 */
#include "protobridge/gvg/GVGNativePacket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Codes {
  const char* request;
  const char* response;
};

// The row position is the type number, so inserting or moving a row renumbers the others. An empty
// response means that the type has no answer code.
constexpr Codes kCodes[] = {
    {"AS", ""},   {"BK", "KB"}, {"CH", ""},   {"CT", ""},   {"DA", ""},   {"PR", ""},   {"QA", "AQ"}, {"QC", "CQ"},
    {"QD", "DQ"}, {"Qd", "dQ"}, {"QE", "EQ"}, {"QI", "IQ"}, {"Qi", "iQ"}, {"QJ", "JQ"}, {"Qj", "jQ"}, {"QL", "LQ"},
    {"Ql", "lQ"}, {"QN", "NQ"}, {"QT", ""},   {"QV", "VQ"}, {"ST", ""},   {"TA", ""},   {"TD", ""},   {"TI", ""},
    {"TJ", ""},   {"TM", ""},   {"TS", ""},   {"UP", ""},   {"JQ", ""},   {"ER", ""},
};
constexpr int kCodeCount = sizeof kCodes / sizeof kCodes[0];

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace gvg {

const char* requestCode(int type) { return type >= 0 && type < kCodeCount ? kCodes[type].request : "??"; }

const char* responseCode(int type) { return type >= 0 && type < kCodeCount ? kCodes[type].response : ""; }

// Case matters: "QD" and "Qd" are different types.
int typeOfRequestCode(char first, char second) {
  for (int type = 0; type < kCodeCount; ++type) {
    if (kCodes[type].request[0] == first && kCodes[type].request[1] == second) return type;
  }
  return kUnknown;
}

// Tabs print as commas, so a comma in the log may stand for either.
std::string frameToLogText(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b == SOH) {
      out += "<SOH>";
    } else if (b == EOT) {
      out += "<EOT>";
    } else if (b == ACK) {
      out += "<ACK>";
    } else if (b == NAK) {
      out += "<NAK>";
    } else if (b == TAB) {
      out += ',';
    } else if (b >= 32 && b <= 126) {
      out += static_cast<char>(b);
    } else {
      char part[8];
      snprintf(part, sizeof part, "<%02x>", b);
      out += part;
    }
  }
  return out;
}

uint32_t hexToInt(const char* text, int n) {
  if (n <= 0) {
    printf("%s numChars<=0\n", "hexToInt");
    return 0;
  }
  if (n == 1 || n == 2 || n == 4 || n == 8) {
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
      const int digit = hexDigit(text[i]);
      // A non-hex character adds 255 instead of stopping: "G1" gives 0xFF1, which the mask below
      // cuts to 0xF1.
      value = (value << 4) + static_cast<uint64_t>(digit < 0 ? 255 : digit);
    }
    // Eight digits need their own mask, since shifting a 32-bit value by 32 is undefined.
    return static_cast<uint32_t>(value & (n == 8 ? 0xFFFFFFFFu : ((1u << (4 * n)) - 1)));
  }
  // Other lengths stop at the first non-hex character, so "12G" gives 0x12.
  const std::string digits(text, static_cast<size_t>(n));
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
  if (end == digits.c_str()) return 0;
  return static_cast<uint32_t>(value);
}

bool isHexNumber(const std::string& text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return false;
  for (char c : text) {
    if (hexDigit(c) < 0) return false;
  }
  return true;
}

}  // namespace gvg

GVGNativePacket GVGNativePacket::parse(const uint8_t* stored, size_t count) {
  GVGNativePacket packet;
  if (count < 4) return packet;
  packet.type = gvg::typeOfRequestCode(static_cast<char>(stored[2]), static_cast<char>(stored[3]));
  // Five bytes precede the text and two checksum characters follow it, so a count of 10 leaves
  // three text characters. SOH and EOT are not part of the stored bytes.
  if (count > 7) {
    packet.text.assign(reinterpret_cast<const char*>(stored) + 5, count - 7);
    if (!packet.text.empty() && packet.text.back() == gvg::TAB) packet.text.pop_back();
  }
  return packet;
}

std::string GVGNativePacket::encode() const {
  if (kind == kAck) return std::string(1, static_cast<char>(gvg::ACK));
  if (kind == kNak) return std::string(1, static_cast<char>(gvg::NAK));
  const char* code = kind == kAnswer ? gvg::responseCode(type) : gvg::requestCode(type);
  std::string out(1, static_cast<char>(gvg::SOH));
  out += 'N';
  out += sequence;
  out.append(code, std::strlen(code) == 2 ? 2 : 0);
  // A missing code is filled with two zero bytes, which keeps the text at its fixed offset.
  if (std::strlen(code) != 2) out.append(2, '\0');
  if (!text.empty()) {
    out += static_cast<char>(gvg::TAB);
    out += text;
  }
  unsigned sum = 0;
  for (size_t i = 1; i < out.size(); ++i) sum += static_cast<unsigned char>(out[i]);
  char checksum[3];
  // The checksum brings the byte sum after SOH to zero modulo 256: "N0QT" sums to 0x123, giving
  // "DD". The last mask turns 0x100 into "00", which fits the buffer.
  snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  out += checksum;
  out += static_cast<char>(gvg::EOT);
  return out;
}
