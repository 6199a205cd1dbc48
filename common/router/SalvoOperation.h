#pragma once
// A request to fire stored salvos of the route database, sent as
// CMD "route" {"salvo": [<this>], "userID": n}:
//
//   {"salvo": [number, ...], "userID": n}     ("userID" only when set)
#include <cjson/cJSON.h>

#include <cstdint>
#include <vector>

#include "common/router/RouteOperation.h"

class SalvoOperation : public AbstractOperation {
 public:
  SalvoOperation() = default;
  SalvoOperation(const SalvoOperation&) = default;
  SalvoOperation& operator=(const SalvoOperation&) = default;
  ~SalvoOperation() override = default;

  cJSON* toJSON() const override;
  // Appends every element of "salvo" (an element that is not a number, or
  // beyond 32 bits, reads as 0); "userID", when present, sets the user id
  // (read the same way). Always 0.
  int fromJSON(const cJSON* json);
  int loadFromJSON(const cJSON* json) override { return fromJSON(json); }

  std::vector<int32_t> salvos;
};
