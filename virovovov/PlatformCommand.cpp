/*
 * Resolves argv[0] under the path root and runs it; argv must not be empty.
 */
#include "virovovov/PlatformCommand.h"

#include "platform/Paths.h"

namespace virovovov {

zorvix::CommandResult runPlatform(std::vector<std::string> argv) {
  argv[0] = zorvix::rootedPath(argv[0]);
  return zorvix::commandRunner().run(argv);
}

}  // namespace virovovov
