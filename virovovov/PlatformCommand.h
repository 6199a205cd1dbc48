#pragma once
// The frame's platform commands, run by their frame paths (under the path
// root in tests and the demo) from argument vectors: no shell is involved.
#include <string>
#include <vector>

#include "platform/CommandRunner.h"

namespace virovovov {

// argv[0] is the command's frame path.
zorvix::CommandResult runPlatform(std::vector<std::string> argv);

}  // namespace virovovov
