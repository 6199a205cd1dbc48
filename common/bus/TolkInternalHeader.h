#pragma once
// The header line of a bus message:
//
//   ["SET", "system.connection", 100, 0, 0]\n              (no send time)
//   ["SET", "system.connection", 100, 0, "2024-03-01T17:05:09.042"]\n
//
// verb, object path, source and destination connID, and an optional send time
// (local time with milliseconds) at which the dispatcher delivers the message.
// Source and destination may also be sent as the string "5@peer" (a connID and
// the name of the peer frame it lives on).
//
// The line is at most kMaxLineLength characters including its newline: peers
// read it into a buffer of that size. toString() refuses (returns "") a line
// that would be longer, so the message is never sent cut off, and parse()
// refuses such a line too.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

// Verb indexes; the text of each is kVerbText below.
enum TolkVerb : unsigned {
  VERB_CMD = 0,
  VERB_CMDRSP = 1,
  VERB_CMDNOT = 2,
  VERB_RSP = 3,
  VERB_NOT = 4,
  VERB_ACK = 5,
  VERB_NAK = 6,
  VERB_GET = 7,
  VERB_SET = 8,
  VERB_DEL = 9,
  VERB_UPDATE = 10,
  VERB_NONE = 11,  // none or unknown
};

// "CMD" ... "UPDATE"; "" for VERB_NONE and anything beyond.
const char* verbText(unsigned verb);
// The index of a verb text (exact, case-sensitive match); VERB_NONE otherwise.
unsigned verbFromText(std::string_view text);

class TolkInternalHeader {
 public:
  static constexpr size_t kMaxLineLength = 255;

  TolkInternalHeader() = default;
  virtual ~TolkInternalHeader() = default;
  TolkInternalHeader(const TolkInternalHeader&) = default;
  TolkInternalHeader& operator=(const TolkInternalHeader&) = default;
  TolkInternalHeader(TolkInternalHeader&&) = default;
  TolkInternalHeader& operator=(TolkInternalHeader&&) = default;

  unsigned verb = VERB_NONE;
  std::string path;
  std::vector<std::string> pathParts;  // filled by splitPath()
  int32_t src = 0;
  int32_t dst = 0;  // 0 = any
  std::string srcName;
  std::string dstName;
  timespec sendTime{0, 0};  // both 0 = deliver at once

  bool hasTime() const { return sendTime.tv_sec != 0 || sendTime.tv_nsec != 0; }

  // Splits path at every '.' into pathParts (empty pieces kept) and returns them.
  const std::vector<std::string>& splitPath();

  // The header line with its newline, or "" when it would exceed
  // kMaxLineLength: such a message must not be sent. The path is written as a
  // JSON string (escaped), so any path reads back as it was.
  std::string toString() const;

  // Reads a header line (without its newline). False when the line (with its
  // newline) is longer than kMaxLineLength or is not a JSON array of at least
  // four elements whose first names a verb and whose second is a string;
  // fields may then be partly set, and the caller discards the header.
  // Never throws.
  bool parse(const char* line, size_t length);
  bool parse(std::string_view line) { return parse(line.data(), line.size()); }

  // "%FT%T.mmm" of the local time.
  static std::string timeToString(const timespec& time);

  // A source or destination element: a JSON number, or a string "<int>@<name>"
  // with the '@' among its first 16 characters and the number in C notation
  // (decimal, 0x hex, 0 octal). Anything else gives 0 and an empty name.
  static void parseConnId(const cJSON* item, int32_t& id, std::string& name);

  // A send-time text: "+HH:MM:SS" (from now), "YYYY-MM-DDTHH:MM:SS" or
  // "HH:MM:SS" (today), each optionally followed by ".<milliseconds>". Sets
  // sendTime only when the time lies in the future.
  void parseTime(const char* text);
};
