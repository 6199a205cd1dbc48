#pragma once
// The process-wide table of short enumeration names. Each group is a
// contiguous run of entries; a user indexes its group's first entry with the
// enumerator (kTolkNames[kNamesQLPType + type]).
#include <cstddef>

extern const char* const kTolkNames[];
extern const size_t kTolkNamesCount;

enum TolkNameGroup : size_t {
  kNamesPortSignalType = 0,   // "UNKNOWN", "SDI" x5, "An Aud L", ... "custom"
  kNamesFurther = 13,         // "out", "in", "slot1"
  kNamesFormat = 16,          // "UNKNOWN", "SD", "HD", ... "custom"
  kNamesInvalid = 29,         // "invalid"
  kNamesSerialStandard = 30,  // "RS-232", "RS-422", "RS-485"
  kNamesParity = 33,          // "none", "odd", "even"
  kNamesPhyType = 36,         // "serial", "hbus", "tcp", "udp"
  kNamesFrameKeys = 40,       // frame 40-41, port channel 42-43, port 44-46, slot 47-49
  kNamesBusVerb = 50,         // "CMD" ... "UPDATE"
  kNamesQLPKind = 61,         // "object" ... "oid"
  kNamesQLPType = 67,         // "INT16" ... "STRUCT_ARRAY"
};
