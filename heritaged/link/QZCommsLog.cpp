/*
 * Names the rolling packet log and keeps the process-wide pointer to it in an atomic, without
 * owning it.
 */
#include "heritaged/link/QZCommsLog.h"

#include <atomic>

QZCommsLog::QZCommsLog() : RollingLog(kName) {}

QZCommsLog::QZCommsLog(Options options) : RollingLog(kName, std::move(options)) {}

namespace {
std::atomic<QZCommsLog*> packetLog{nullptr};
}  // namespace

QZCommsLog* qzCommsLog() { return packetLog.load(); }

void setQZCommsLog(QZCommsLog* log) { packetLog.store(log); }
