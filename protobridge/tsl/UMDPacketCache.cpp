/*
 * Decides for each incoming display packet whether it is news for the bus, and logs every decision
 * to stdout. A packet passes when its display is unknown, when it differs from the remembered one,
 * or when the last pass is at least one resend period old. One mutex guards the map and both
 * settings, so they may be changed while packets arrive.
 */
#include "protobridge/tsl/UMDPacketCache.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// The wall-clock stamp in front of each decision line.
void stamp() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  std::printf("%s.%03ld\t", text, static_cast<long>(now.tv_usec / 1000));
}

}  // namespace

UMDPacketCache::UMDPacketCache(Clock clock)
    : clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

void UMDPacketCache::setResendPeriod(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> lock(mutex_);
  resend_ = period;
}

void UMDPacketCache::setMaxEntries(size_t entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At least one entry, since with zero the loop in makeRoom would look for the oldest entry of an
  // empty map. Lowering the limit trims nothing until the next new display arrives.
  maxEntries_ = std::max<size_t>(entries, 1);
}

size_t UMDPacketCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// The caller holds mutex_. Leaves at least one free place.
void UMDPacketCache::makeRoom(std::chrono::steady_clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = now - it->second.sent >= resend_ ? entries_.erase(it) : std::next(it);
  while (entries_.size() >= maxEntries_) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.sent < b.second.sent; });
    entries_.erase(oldest);
  }
}

bool UMDPacketCache::addUMDPacketToCache(const UMDTallyPacket& packet) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(packet.displayID);
  if (it == entries_.end()) {
    if (entries_.size() >= maxEntries_) makeRoom(now);
    entries_.emplace(packet.displayID, Entry{packet, now});
    stamp();
    std::printf("%s SEND (%u) : New Entry\n", "addUMDPacketToCache", packet.displayID);
    return true;
  }
  if (!it->second.packet.equals(packet)) {
    it->second = Entry{packet, now};
    stamp();
    std::printf("%s SEND (%u) : Packets Differ\n", "addUMDPacketToCache", packet.displayID);
    return true;
  }
  // Counted from the last pass, not from the last arrival. With 10000 ms, repeats at 4000 and 8000
  // wait and one at 10000 goes; if waiting renewed the stamp, a display repeating steadily would
  // never be refreshed.
  const long elapsed =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.sent).count());
  stamp();
  if (elapsed >= resend_.count()) {
    it->second = Entry{packet, now};
    std::printf("%s SEND (%u) : Packets Identical. Sending, time_ms=%ld\n", "addUMDPacketToCache", packet.displayID,
                elapsed);
    return true;
  }
  std::printf("%s SEND (%u) : Packets Identical. Waiting. time_ms=%ld\n", "addUMDPacketToCache", packet.displayID,
              elapsed);
  return false;
}
