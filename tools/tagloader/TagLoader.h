#pragma once
// The upload filter: reads a package from `in`, checks its header against
// the product and load type of the command line, and passes the payload to
// `out`, or, for OEM tags, stores the 512-byte tag block in
// /zelk/etc/oemtag.conf and has the platform save it (/etc/init.d/S05eeprom
// save). "Status: " lines on `err` tell the upload handler what happened.
// Every refusal reads the input to its end first, so the process writing
// into the filter never blocks on it.
#include <cstdio>

namespace tagloader {

constexpr const char* kOemTagPath = "/zelk/etc/oemtag.conf";
constexpr const char* kSaveScript = "/etc/init.d/S05eeprom";
constexpr size_t kTagBlockSize = 512;

// The exit status: 1 for a usage error or a refused file, otherwise 0. A
// usage error is also a word it does not take: a fourth argument, a load
// type that is not a whole number from 0 to 255, a relay flag other than 0
// or 1. Every refusal reads the input to its end and writes nothing.
int runTagLoader(int argc, char** argv, int in, int out, std::FILE* err);

}  // namespace tagloader
