#pragma once
// What the card protocol's fuzz targets share: the check of the lines the
// card sends towards the hub, and a process kept from touching the host's
// /tmp or starting programs.
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/CommandRunner.h"

namespace zorvix::cardfuzz {

// A line for the hub must be one whole line: no CR, LF or NUL before its end.
inline int checkHubLine(const char* line, size_t length) {
  if (length == 0 || line[length - 1] != '\n') std::abort();
  for (size_t i = 0; i + 1 < length; ++i)
    if (line[i] == '\n' || line[i] == '\r' || line[i] == '\0') std::abort();
  return 0;
}

// An upload the input manages to start writes under a scratch root, removed
// at exit, and its upgrade program is a runner that prints nothing.
inline void isolateUploads() {
  struct NoPrograms : CommandRunner {
    CommandResult run(const std::vector<std::string>&) override { return {0, ""}; }
  };
  static char root[] = "/tmp/qlp_fuzz_XXXXXX";
  if (!::mkdtemp(root)) std::abort();
  ::setenv("ZORVIX_ROOT", root, 1);
  ::mkdir((std::string(root) + "/tmp").c_str(), 0700);
  std::atexit([] { std::filesystem::remove_all(root); });
  setCommandRunner(std::make_shared<NoPrograms>());
}

}  // namespace zorvix::cardfuzz
