#pragma once
// What the frame controller board (FCB) reports about itself, and the details
// file that keeps it between runs: lines of a key, "=" and a value.
#include <array>
#include <string>
#include <string_view>

namespace zorvix::fcb {

enum Field {
  kIpAddress,
  kNetmask,
  kGateway,
  kAssembly,
  kSerial,
  kMac,
  kProduct,
  kVersion,
  kSourceRevision,
  kVlanMode,
  kControlMode,
  kFieldCount
};

// Every value is one blank-free word of at most this many characters.
constexpr size_t kMaxValue = 31;
// Lines on the wire and in the file are cut to this many bytes.
constexpr size_t kMaxLine = 255;

using FcbRecord = std::array<std::string, kFieldCount>;

struct FieldKeys {
  const char* file;      // as the details file is written
  const char* fileAlso;  // an older spelling still read (nullptr: none)
  const char* line;      // as the board sends it
};
extern const FieldKeys kFieldKeys[kFieldCount];

// The value of a line after a key of `keyLength` bytes: the first word, as
// scanf's "%s" takes it (leading white space skipped, up to white space or a
// NUL), cut to kMaxValue.
std::string valueAfter(std::string_view line, size_t keyLength);

// The details file's text as a record. Identity fields are read under both
// spellings, the written one winning; unknown lines and USE_DHCP are skipped.
FcbRecord parseDetails(std::string_view text);
// The details file as written: USE_DHCP=0 and the eleven fields in order.
std::string formatDetails(const FcbRecord& record);

}  // namespace zorvix::fcb
