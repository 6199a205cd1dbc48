#pragma once
// One GVG Native packet: a two-letter code, a sequence character and a text
// of TAB-separated fields. On the wire (kinds 0 and 1):
//
//   SOH 'N' <sequence> <code> [TAB <text>] <checksum: two upper-case hex digits> EOT
//
// where the checksum brings the bytes from 'N' to the end of the text to 0
// modulo 256. A kind-2 packet is a bare ACK, a kind-3 packet a bare NAK.
// Requests carry the request code of their type, answers the response code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace gvg {

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, TAB = 0x09;

enum Type : int {
  AS = 0, BK, CH, CT, DA, PR, QA, QC, QD, Qd, QE, QI, Qi, QJ, Qj, QL, Ql, QN, QT, QV, ST, TA, TD, TI, TJ, TM, TS, UP,
  JQ, ER, kUnknown = 30,
};

// The request code of a type ("??" for unknown), and its response code ("",
// none, for the types that have no answer of their own).
const char* requestCode(int type);
const char* responseCode(int type);
// The type whose request code is `first`, `second`; kUnknown when none.
int typeOfRequestCode(char first, char second);

// The packet-log form of wire bytes: <SOH>, <EOT>, <ACK>, <NAK>, TAB as ",",
// printable ASCII as itself, any other byte as <xx>.
std::string frameToLogText(const std::string& bytes);

// `n` hexadecimal characters of `text` (which holds at least `n`): for n of
// 1, 2, 4 or 8 digit by digit, a character that is no hex digit counting as
// 255 in its place (the result is then no number the sender meant); other n
// through a base-16 conversion (0 when it fails); n <= 0 gives 0.
uint32_t hexToInt(const char* text, int n);
// True when `text` is 1 to `maxDigits` hex digits and nothing else.
bool isHexNumber(const std::string& text, size_t maxDigits = 8);

}  // namespace gvg

class GVGNativePacket {
 public:
  enum Kind : int { kCommand = 0, kAnswer = 1, kAck = 2, kNak = 3 };

  GVGNativePacket() = default;
  GVGNativePacket(int type, int kind, std::string text, char sequence = '0')
      : type(type), kind(kind), text(std::move(text)), sequence(sequence) {}
  virtual ~GVGNativePacket() = default;
  GVGNativePacket(const GVGNativePacket&) = default;
  GVGNativePacket& operator=(const GVGNativePacket&) = default;

  // The stored bytes of a received packet, from 'N' up to the checksum
  // (included): the code names the type; the text follows the TAB, less
  // one trailing TAB.
  static GVGNativePacket parse(const uint8_t* stored, size_t count);

  // The wire form.
  std::string encode() const;

  int type = gvg::kUnknown;
  int kind = kCommand;
  std::string text;
  char sequence = '0';
};
