#include "virovovov/UnitNotices.h"

#include "common/util/NetworkConfig.h"
#include "platform/Log.h"

namespace virovovov {

void NoticeLog::sendLocate(bool on) { note(on ? "locate on" : "locate off"); }

void NoticeLog::announceFrameName(const std::string& name) { note("frame name " + name); }

void NoticeLog::registerService(uint32_t address, int slpPort, const std::string& serial) {
  note("slp " + zorvix::formatIpAddress(address) + ":" + std::to_string(slpPort) + " qz-" + serial);
}

std::vector<std::string> NoticeLog::notices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notices_;
}

void NoticeLog::note(const std::string& text) {
  zorvix::zlog(LOG_INFO, "notice: %s\n", text.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  notices_.push_back(text);
}

}  // namespace virovovov
