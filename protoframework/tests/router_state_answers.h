#pragma once
// The route controller's part in a bus test of a protocol daemon's client: a
// raw client logged in as connID 1 answers the client's first requests.
#include <string>

#include "common/testing/BusTestKit.h"

namespace frameworktest {

// A CMD "route" whose body holds `key`.
inline bool isRouteCommand(TolkInternalMessage& m, const char* key) {
  return m.getVerb() == VERB_CMD && m.getPath() == "route" &&
         m.bodyText().find(std::string("\"") + key + "\"") != std::string_view::npos;
}

// Answers the client's system description request with `description` (a
// "systemDescription" object) and its status request with `stat` (a list of
// route operations), as connID 3 asked them; false when either did not come.
inline bool answerRouterState(bustest::RawClient& router, const std::string& description, const std::string& stat) {
  if (!router.waitFor([](TolkInternalMessage& m) { return isRouteCommand(m, "systemDescription"); })) return false;
  router.sendParts("CMDRSP", "route", 1, 3,
                   R"({"id":")" + router.last().getUniqueID() + R"(","protocolVersion":"0","systemDescription":)" +
                       description + "}");
  if (!router.waitFor([](TolkInternalMessage& m) { return isRouteCommand(m, "stat"); })) return false;
  router.sendParts("CMDRSP", "route", 1, 3, R"({"id":")" + router.last().getUniqueID() + R"(","stat":)" + stat + "}");
  return true;
}

}  // namespace frameworktest
