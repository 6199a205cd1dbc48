#pragma once
// Caption files in the MCC text format: a "File Format=" line, header lines
// of "key=value", then one line per video frame holding a time code, a tab
// and the hexadecimal bytes of a caption ancillary packet (DID 0x61, SDID 1,
// data count, caption distribution packet, checksum), shortened by the
// format's expansion letters. A self-contained reader: the head controller
// takes its captions from the ANC ring.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "multiviewer/tilecaster/captions/Cdp.h"

namespace multiview {

// Time code rates of the "Time Code Rate" header line.
enum MccRate : int32_t {
  kMcc24 = 0,
  kMcc25 = 1,
  kMcc30 = 2,
  kMcc30DF = 3,
  kMcc50 = 4,
  kMcc60DF = 5,
  kMccNoRate = 6,  // any other value, or no such line
};

struct MccEntry {
  int32_t hours = 0;
  int32_t minutes = 0;
  int32_t seconds = 0;
  int32_t frames = 0;
  std::vector<uint8_t> data;  // the ancillary packet, expanded
  std::string line;           // as read, without the line end
};

struct MccFile {
  std::string format;  // after "File Format="
  int32_t rate = kMccNoRate;
  std::vector<MccEntry> entries;  // in file order
};

// Reads a file (its path taken as given). Raises std::runtime_error when the
// file cannot be opened or read, is empty or lacks the "File Format" line.
// An entry line that cannot be parsed is reported on `errors` ("Error
// parsing mcc entry: ...") and skipped. Lines may end in LF or CRLF.
MccFile readMccFile(const std::string& path, std::ostream& errors = std::cerr);
// The same over an open stream; `name` stands for the path in errors.
MccFile readMccStream(std::istream& in, const std::string& name, std::ostream& errors = std::cerr);

// One line's data part: hexadecimal byte pairs (either case) and expansion
// letters. Raises std::runtime_error on anything else.
std::vector<uint8_t> expandMccData(const std::string& data);

// The caption distribution packet of an entry. Raises std::runtime_error
// when the packet's size, DID, SDID or CDP identifier is wrong, or its CDP
// header is short.
Cdp mccEntryToCdp(const MccEntry& entry);

// The entry's time code in nanoseconds at `rate`; 0 for kMccNoRate or an
// unknown code. Saturates rather than overflow on absurd time codes.
int64_t mccTimestampToNanoseconds(const MccEntry& entry, int32_t rate);

// Four 10-bit words packed into each five bytes, most significant bit
// first, to the low eight bits of each word. A trailing partial group is
// not read.
std::vector<uint8_t> unpack10BitWords(const std::vector<uint8_t>& bytes);

}  // namespace multiview
