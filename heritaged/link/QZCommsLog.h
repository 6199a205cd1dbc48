#pragma once
// heritaged's packet log: a rolling log named "qz_packet". The QZ connection
// points build its lines:
//
//   time <TAB> name (16 characters) <TAB> TX|RX <TAB> QZ2|GDP|ERR <TAB> text
#include <string>

#include "common/log/RollingLog.h"

class QZCommsLog : public RollingLog {
 public:
  static constexpr const char* kName = "qz_packet";

  QZCommsLog();
  explicit QZCommsLog(Options options);
};

// The process's packet log: set once at start-up, before any connection
// point exists, and kept until the process ends. Null logs nothing.
QZCommsLog* qzCommsLog();
void setQZCommsLog(QZCommsLog* log);
