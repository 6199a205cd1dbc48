#pragma once
// The "device" notices of the frame's description (NOT "device" {"param":
// ...}: settings, status, alarms, the IP boards' reports). The frame starts,
// and its boards are polled, before the bus connection is up, and the bus can
// be down for a while later: a notice raised then is kept and sent, in the
// order raised, as soon as the connection is up, so that a change made
// meanwhile (the Ember+ port an IP board stored, taken at its first poll) is
// not lost for the clients that watch. Beyond kKept the oldest are let go,
// with one log line per outage.
//
// Any thread may send; the notices go out one at a time, in order.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "common/util/Utilities.h"

class ITolkInternalMessageSender;

namespace zorvix::router {

class DeviceNotices {
 public:
  static constexpr size_t kKept = 256;

  // `sender` may be null (nothing is sent). `connected` tells whether the
  // bus connection is up; empty: always.
  DeviceNotices(ITolkInternalMessageSender* sender, std::function<bool()> connected);

  // Takes `param`: sent now when the connection is up and nothing is kept,
  // else kept.
  void send(cJSON* param);
  // The connection is up (again): what was kept goes out.
  void connectionUp();
  size_t kept() const;

 private:
  bool isConnected() const { return !connected_ || connected_(); }
  void flushLocked();

  ITolkInternalMessageSender* const sender_;
  const std::function<bool()> connected_;
  mutable std::mutex mutex_;
  std::deque<CJSONPtr> kept_;
  bool droppedLogged_ = false;
};

}  // namespace zorvix::router
