#pragma once
// An external Probel SW-P-08 router that the bridge drives as a controller,
// shown as a device of the Probel connection that reaches it.
//
// A SET of one of its output parameters (on the bus thread) becomes a
// CROSSPOINT CONNECT to the router, for matrix 0 and the lowest level of the
// matrix (EXTENDED CONNECT for a level above 15 or a number from 1024). The
// router's CROSSPOINT CONNECTED messages (on the link's receive thread)
// update the model and announce the changed outputs on the device path, so
// the SET's result arrives with the router's own report.
#include <cstdint>
#include <vector>

#include "protobridge/probel/ProbelConnection.h"
#include "protoframework/AbstractThirdPartyRouter.h"

class ProbelRouter : public AbstractThirdPartyRouter, public ProbelMessageObserver {
 public:
  using AbstractThirdPartyRouter::AbstractThirdPartyRouter;

  // 0 when the connect was queued; 3 without a Probel connection, or for a
  // parameter that names no output or input of the router.
  int describeSwitch(DeviceParam& param) override;
  // Switches arrive as device parameters only.
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }
  // Takes CROSSPOINT CONNECTED (4) and EXTENDED CROSSPOINT CONNECTED (132).
  void probelMessage(uint8_t command, const std::vector<uint8_t>& frame) override;

  // The router reports `source` on `destination` (router-wide, 0-based):
  // every matrix on that level whose ranges hold both numbers takes the
  // crosspoint and announces it. True when any matrix matched.
  bool crosspointConnected(uint32_t matrix, uint32_t level, uint32_t destination, uint32_t source);

 private:
  ProbelConnection* connection() const;
};
