#pragma once
// What one TSL link has put on the bus: the last packet of each display and
// when it went. A display that repeats itself is passed on at most once per
// resend period; a change goes at once.
//
// Display ids are chosen by whoever sends to the link, so the map is
// bounded: entries older than the resend period carry no information (their
// display would be sent again anyway) and go first when the map is full,
// then the oldest. Safe to use from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "protobridge/tsl/UMDTallyPacket.h"

class UMDPacketCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr long kDefaultResendMs = 10000;
  static constexpr size_t kDefaultMaxEntries = 4096;

  explicit UMDPacketCache(Clock clock = nullptr);

  // True when the packet is to go on the bus (and it is then remembered).
  bool addUMDPacketToCache(const UMDTallyPacket& packet);

  // ---- settings ----
  void setResendPeriod(std::chrono::milliseconds period);
  void setMaxEntries(size_t entries);
  size_t size() const;

 private:
  struct Entry {
    UMDTallyPacket packet;
    std::chrono::steady_clock::time_point sent;
  };
  void makeRoom(std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::mutex mutex_;
  std::map<uint32_t, Entry> entries_;
  std::chrono::milliseconds resend_{kDefaultResendMs};
  size_t maxEntries_ = kDefaultMaxEntries;
};
