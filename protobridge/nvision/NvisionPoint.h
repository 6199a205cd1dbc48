#pragma once
// What every NVISION connection point has, serial (NP0010) or Ethernet
// (NP0016): the offset added to bus numbers on the wire, kept in the point's
// "details", and the clock its decoder and pending requests run on.
#include <atomic>
#include <cstdint>
#include <string>

#include "protoframework/ThirdPartyConnectionPoint.h"
#include "protoframework/Timer.h"

class NvisionPoint : public ThirdPartyConnectionPoint {
 public:
  // `logName` names the kind in the offset's log line ("Nvision eth").
  NvisionPoint(const std::string& type, const char* logName, ITolkInternalClient* busClient,
               AbstractConnectionPointManager* manager)
      : ThirdPartyConnectionPoint(type, busClient, manager), logName_(logName) {}

  // The base point, then the optional "details": {"offset"} (modulo 256).
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;
  // The base's update; from a point of the same kind also its offset.
  void update(ConnectionPoint& other) override;

  uint8_t getOffset() const { return offset_.load(); }
  // Taken modulo 256.
  void setOffset(int offset) { offset_ = static_cast<uint8_t>(offset & 0xFF); }

 protected:
  // Milliseconds on the clock (the monotonic clock unless a test set one).
  long long nowMs() const;

  Timer::Clock clock_;

 private:
  const char* const logName_;
  std::atomic<uint8_t> offset_{0};
};
