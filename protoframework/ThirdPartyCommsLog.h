#pragma once
// The packet log every protocol connection writes its traffic to: a rolling
// log named "thirdparty_packet" whose lines read
//
//   time <TAB> uniqueID <TAB> TX|RX <TAB> type <TAB> payload
//
// Byte-oriented protocols log their payload as hexDump text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/log/RollingLog.h"

// One packet-log entry.
struct CommsLogEntry {
  std::string uniqueID;
  bool tx = false;
  std::string type;
  std::string payload;

  // uniqueID, "\tTX\t" or "\tRX\t", type, "\t", payload, "\n".
  std::string toString() const;
};

class ThirdPartyCommsLog : public RollingLog {
 public:
  static constexpr const char* kName = "thirdparty_packet";

  ThirdPartyCommsLog();
  explicit ThirdPartyCommsLog(Options options);

  // Queues the entry's line, stamped with the time of this call.
  void log(const CommsLogEntry& entry);
  using RollingLog::log;
};

// Each byte as two lower-case hex digits, separated by one blank; empty for
// no bytes.
std::string hexDump(const uint8_t* bytes, size_t length);

// The process's packet log: set once at start-up, before any connection
// exists, and kept until the process ends. Null logs nothing.
ThirdPartyCommsLog* thirdPartyCommsLog();
void setThirdPartyCommsLog(ThirdPartyCommsLog* log);
