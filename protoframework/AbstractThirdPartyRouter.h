#pragma once
// The base of the router models of protocols that follow an external
// router's own crosspoint reports (NVISION, Probel SW-P-08).
#include <cstdint>

#include "protoframework/MappedSimpleRouter.h"

class AbstractThirdPartyRouter : public MappedSimpleRouter {
 public:
  using MappedSimpleRouter::MappedSimpleRouter;

  // The router reports `source` on `destination` (router-wide, 0-based) on
  // `level`: every matrix on that level whose ranges hold both numbers takes
  // the crosspoint and announces it on the device path. True when any
  // matrix matched.
  bool applyCrosspoint(uint32_t level, uint32_t destination, uint32_t source);
};
