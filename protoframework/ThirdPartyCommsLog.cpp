/*
 * Formats protocol traffic as tab-separated lines for a rolling log, and holds the process-wide
 * pointer through which connections reach that log.
 */
#include "protoframework/ThirdPartyCommsLog.h"

#include <atomic>

std::string CommsLogEntry::toString() const {
  // A sent entry of type "x" with payload "0a ff" and id "P1" becomes "P1\tTX\tx\t0a ff\n".
  std::string line = uniqueID;
  line += tx ? "\tTX\t" : "\tRX\t";
  line += type;
  line += '\t';
  line += payload;
  line += '\n';
  return line;
}

ThirdPartyCommsLog::ThirdPartyCommsLog() : RollingLog(kName) {}

ThirdPartyCommsLog::ThirdPartyCommsLog(Options options) : RollingLog(kName, std::move(options)) {}

void ThirdPartyCommsLog::log(const CommsLogEntry& entry) {
  // The rolling log ends every line itself; a second newline would become a
  // trailing tab.
  std::string line = entry.toString();
  line.pop_back();
  RollingLog::log(std::move(line));
}

std::string hexDump(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (length == 0) return text;
  text.reserve(length * 3);
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    // High half first, so 0x0A gives "0a"; the bytes 0x0A 0xFF give "0a ff", five characters of
    // the six reserved.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

namespace {
// Atomic because connections on different threads read it; the pointer does not own the log.
std::atomic<ThirdPartyCommsLog*> gCommsLog{nullptr};
}

ThirdPartyCommsLog* thirdPartyCommsLog() { return gCommsLog.load(); }

void setThirdPartyCommsLog(ThirdPartyCommsLog* log) { gCommsLog.store(log); }
