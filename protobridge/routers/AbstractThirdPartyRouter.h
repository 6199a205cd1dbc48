#pragma once
// The base of the router models of protocols that follow an external
// router's own crosspoint reports (NVISION, Probel SW-P-08). It adds nothing
// to MappedSimpleRouter but its kind.
#include "protobridge/routers/MappedSimpleRouter.h"

class AbstractThirdPartyRouter : public MappedSimpleRouter {
 public:
  using MappedSimpleRouter::MappedSimpleRouter;
};
