#include "multiviewer/wallmaster/MvConf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "multiviewer/wallmaster/MvParams.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace {

// Set while a damaged mv.conf could not be moved aside: writing the file
// would destroy it, so the settings live in memory until it can be.
bool gSavesHeld = false;

// Calls `apply` with every line of `text` and its number (from 1), the
// last one too when its newline is missing (a hand edit that lost it, or a
// file cut short: either way the line is what there is).
template <typename Apply>
void forEachLine(const std::string& text, Apply apply) {
  size_t number = 1;
  for (size_t at = 0; at < text.size(); ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    apply(text.substr(at, end - at), number);
    at = end + 1;
  }
}

// parse_only_persistent would read a line holding a NUL byte only in part.
bool readable(const std::string& line) { return line.find('\0') == std::string::npos; }

// Why nothing of `text` can be used; empty when a line of it names a
// setting. Such a file holds none of the user's settings worth applying and
// may be something else altogether, so it is set aside rather than written
// over.
std::string unusable(const std::string& text) {
  if (text.empty()) return "it is empty";
  bool namesASetting = false;
  forEachLine(text, [&](const std::string& line, size_t) {
    const std::string name = line.substr(0, line.find('='));
    if (readable(line) && !name.empty() && param_find(name.c_str())) namesASetting = true;
  });
  return namesASetting ? std::string() : "no line of it names a setting";
}

// Moves the damaged file to mv.conf.bad, logging one line; false when it has
// to stay, and saves are held until it can be moved.
bool setAside(const std::string& why) {
  const std::string bad = std::string(kMvConfPath) + zorvix::kSetAsideSuffix;
  switch (zorvix::setAsideAsBad(zorvix::rootedPath(kMvConfPath))) {
    case zorvix::SetAside::kNothing:
      gSavesHeld = false;
      return true;
    case zorvix::SetAside::kKept:
      gSavesHeld = false;
      log_msg(4, "Error loading %s: %s; kept as %s. Creating default file.\n", kMvConfPath, why.c_str(), bad.c_str());
      return true;
    case zorvix::SetAside::kTaken:
      log_msg(3,
              "Error loading %s: %s; %s is taken, so both are left as they are: defaults in use, not saved until "
              "one of them is moved away\n",
              kMvConfPath, why.c_str(), bad.c_str());
      break;
    case zorvix::SetAside::kFailed:
      log_msg(3, "Error loading %s: %s; it cannot be kept as %s (%m): defaults in use, not saved\n", kMvConfPath,
              why.c_str(), bad.c_str());
      break;
  }
  gSavesHeld = true;
  return false;
}

// While saves are held: true once the damaged file is gone or kept aside.
bool releaseHeldSaves() {
  const std::string bad = std::string(kMvConfPath) + zorvix::kSetAsideSuffix;
  switch (zorvix::setAsideAsBad(zorvix::rootedPath(kMvConfPath))) {
    case zorvix::SetAside::kKept:
      log_msg(4, "%s kept as %s; the settings are saved again\n", kMvConfPath, bad.c_str());
      [[fallthrough]];
    case zorvix::SetAside::kNothing:
      gSavesHeld = false;
      return true;
    default:
      return false;
  }
}

}  // namespace

int load_mv_conf() {
  const std::string path = zorvix::rootedPath(kMvConfPath);
  std::printf("Parsing MV conf file: %s\n", kMvConfPath);
  gSavesHeld = false;
  errno = 0;
  const std::optional<std::string> text = zorvix::readWholeFile(path);
  if (!text) {
    const int error = errno ? errno : EIO;
    std::printf("Failed to open file: %s\n", kMvConfPath);
    if (error == ENOENT) return error;
    setAside(std::string("it cannot be read (") + std::strerror(error) + ")");
    return kMvConfDamaged;
  }
  std::printf("Reading existing config file: %s\n", kMvConfPath);
  if (const std::string why = unusable(*text); !why.empty()) {
    setAside(why);
    return kMvConfDamaged;
  }
  forEachLine(*text, [](const std::string& line, size_t number) {
    if (readable(line)) {
      parse_only_persistent(line.c_str());
    } else {
      log_msg(4, "%s: line %zu holds binary bytes; skipped\n", kMvConfPath, number);
    }
  });
  param_save_cancel();
  return 0;
}

int save_mv_conf() {
  // A damaged file that had to stay may have been moved away since.
  if (gSavesHeld && !releaseHeldSaves()) return -1;
  return param_save_file(kMvSlot, zorvix::rootedPath(kMvConfPath).c_str());
}

int reset_mv_conf() {
  param_reset_all();
  return save_mv_conf();
}
