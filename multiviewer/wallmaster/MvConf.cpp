#include "multiviewer/wallmaster/MvConf.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/Files.h"
#include "platform/Paths.h"

int load_mv_conf() {
  const std::string path = zorvix::rootedPath(kMvConfPath);
  std::printf("Parsing MV conf file: %s\n", kMvConfPath);
  errno = 0;
  const std::optional<std::string> text = zorvix::readWholeFile(path);
  if (!text) {
    const int error = errno ? errno : EIO;
    std::printf("Failed to open file: %s\n", kMvConfPath);
    return error;
  }
  std::printf("Reading existing config file: %s\n", kMvConfPath);
  size_t at = 0;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    parse_only_persistent(line.c_str());
    at = end + 1;
  }
  param_save_cancel();
  return 0;
}

int save_mv_conf() { return param_save_file(kMvSlot, zorvix::rootedPath(kMvConfPath).c_str()); }

int reset_mv_conf() {
  param_reset_all();
  return save_mv_conf();
}
