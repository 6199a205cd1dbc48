#pragma once
// What a protocol connection hears of the route status cache: the changed
// route operations of one cache update (per changed destination its changed
// levels with their new sources, or one destination and level with its new
// protect item). Called on the bus client's queue thread.
#include <vector>

#include "common/router/RouteOperation.h"

class StatusChangeListener {
 public:
  virtual ~StatusChangeListener() = default;
  virtual void statusChanged(const std::vector<RouteOperation>& operations) = 0;
};
