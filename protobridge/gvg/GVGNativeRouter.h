#pragma once
// An external GVG Native router that the bridge drives as a controller,
// shown as a device of the GVG link that reaches it. Its "details" may set
// "usePollForStatus".
//
// A SET of one of its output parameters (on the bus thread) becomes a TJ of
// the output, one source and the matrix's level bitmap. What the router
// reports comes back as JQ status texts (on the receive thread), which
// update every matrix on those levels that holds the crosspoint:
//   - polling: the take waits as pending (QJ for its output at once on
//     TCP; the link polls with QJ) until a JQ shows it, or the pending
//     time-out (10 s) drops it; polling stops with the last pending take;
//   - no polling, TCP: the take is applied at once;
//   - no polling, serial: the take is applied when the router acknowledges
//     its TJ, and dropped when the link gives the TJ up.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "protobridge/gvg/GVGNativeConnection.h"
#include "protoframework/MappedSimpleRouter.h"

class GVGNativeRouter : public MappedSimpleRouter, public GVGNativeStatusFollower {
 public:
  static constexpr std::chrono::milliseconds kDefaultPendingTimeout{10000};

  explicit GVGNativeRouter(const DeviceConnectionDetails& details);

  // The device part, then "usePollForStatus" again.
  int loadFromJSON(const cJSON* json) override;
  void setDetails(const DeviceConnectionDetails& details) override;
  // The router's frame JSON plus "usePollForStatus".
  cJSON* frameJSON(int flag) const override;

  // 0 sent (reported later), 1 applied (TCP without polling), 2 for a
  // parameter naming no output or input, a matrix with no level in 0-31 or
  // no GVG link, 3 when the link refused the TJ.
  int describeSwitch(DeviceParam& param) override;
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }

  // A JQ text: destination, group count, then per group protect, N, source,
  // bitmap, in the four-field form or the bridge's own six-field form (two
  // empty fields after the bitmap). Fields that are missing or not hex end
  // the reading.
  void gvgNativeStatus(const std::string& text) override;
  // The router reports `source` on `destination` for the levels of `bitmap`.
  void crosspointStatRecvd(uint32_t destination, uint32_t bitmap, uint32_t source);
  // The link's acknowledgement; `tj` is the TJ it acknowledges when the link
  // knows it (serial), null otherwise.
  void acknowledged(const GVGNativePacket* tj);
  // The link gave `tj` up: its pending take goes.
  void givenUp(const GVGNativePacket& tj);
  // Confirms and expires the pending takes (the poll thread's tick).
  void confirmAndExpire();

  bool usePollForStatus() const { return usePoll_; }
  size_t pending() const;
  void setPendingTimeout(std::chrono::milliseconds timeout) { pendingTimeout_ = timeout; }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point when;
    uint32_t destination = 0;
    uint32_t bitmap = 0;
    uint32_t source = 0;
  };

  void readUsePoll();
  GVGNativeConnection* connection() const;
  // Sets the crosspoint in every matrix on the bitmap's levels that holds
  // both numbers; announces it when it changed or `announce`.
  void apply(uint32_t destination, uint32_t bitmap, uint32_t source, bool announce);
  // Under mutex_: reports and removes the pending takes the model shows,
  // drops the expired ones; true when none is left.
  bool confirmAndExpireLocked();
  bool shows(const Pending& entry) const;

  std::atomic<bool> usePoll_{false};
  std::chrono::milliseconds pendingTimeout_{kDefaultPendingTimeout};
  mutable std::mutex mutex_;  // pending_
  std::list<Pending> pending_;
};
