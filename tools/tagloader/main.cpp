// tagloader: the upload filter for packages of a product and load type
// (see TagLoader.h).
//   tagloader product load-type [relayNonKora(1/0)]
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tools/tagloader/TagLoader.h"

int main(int argc, char** argv) {
  // A next stage that goes away shows as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return tagloader::runTagLoader(argc, argv, STDIN_FILENO, STDOUT_FILENO, stderr);
}
