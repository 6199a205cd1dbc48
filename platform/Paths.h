#pragma once
// Every absolute path of the frame (/zelk/..., /tmp/..., /dev/uio1, /sys/...)
// is opened through rootedPath(). On the controller ZORVIX_ROOT is unset and
// paths are used as they stand; tests and the demo point it at a scratch
// folder that holds the same layout.
#include <string>
#include <string_view>

namespace zorvix {

// The root prefix in force (ZORVIX_ROOT, without a trailing '/'); empty for "/".
std::string rootPrefix();

// absPath under the root prefix. Relative paths are returned unchanged.
std::string rootedPath(std::string_view absPath);

}  // namespace zorvix
