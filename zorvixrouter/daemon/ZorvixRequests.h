#pragma once
// The bodies of the requests zorvixrouter sends to the route controller and
// the controller daemon, each a new "param" object owned by the caller.
#include "common/util/Utilities.h"

namespace zorvix::router {

// {"objectName": ["logicalSources"?, "logicalDests"?, "logicalSalvos"]};
// null when neither list is asked for.
CJSONPtr dbListsParam(bool sources, bool dests);
// {"objectName": ["logicalDests"?, "logicalSources"?], "columnName":
// ["id", "name", "category"]}: destinations first.
CJSONPtr dbLabelsParam(bool sources, bool dests);

}  // namespace zorvix::router
