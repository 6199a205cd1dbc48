#include "zorvixrouter/manager/DeviceNotices.h"

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"

namespace zorvix::router {

DeviceNotices::DeviceNotices(ITolkInternalMessageSender* sender, std::function<bool()> connected)
    : sender_(sender), connected_(std::move(connected)) {}

void DeviceNotices::send(cJSON* param) {
  CJSONPtr owned(param);
  if (!sender_ || !owned) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_.size() >= kKept) {
    if (!droppedLogged_) {
      zlog(LOG_WARNING, "zorvixrouter: no bus connection; the oldest of %zu device notices are let go\n", kKept);
      droppedLogged_ = true;
    }
    kept_.pop_front();
  }
  kept_.push_back(std::move(owned));
  flushLocked();
}

void DeviceNotices::connectionUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  flushLocked();
}

size_t DeviceNotices::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_.size();
}

void DeviceNotices::flushLocked() {
  // A send that fails with the connection up is the client's to log: the
  // notice is not kept, so that one the bus never takes cannot hold up the
  // others.
  while (!kept_.empty() && isConnected()) {
    NOTMessage message("device", "param", kept_.front().release());
    kept_.pop_front();
    sender_->sendMessage(message);
  }
  if (kept_.empty()) droppedLogged_ = false;
}

}  // namespace zorvix::router
