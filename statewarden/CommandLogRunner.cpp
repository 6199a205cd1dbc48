/*
 * Builds the JSON line before taking the lock, which then keeps lines from concurrent calls apart.
 */
#include "statewarden/CommandLogRunner.h"

#include <fstream>

#include "common/util/Utilities.h"
#include "platform/Paths.h"

namespace statewarden {

zorvix::CommandResult CommandLogRunner::run(const std::vector<std::string>& argv) {
  CJSONPtr line(cJSON_CreateArray());
  for (const std::string& a : argv) cJSON_AddItemToArray(line.get(), cJSON_CreateString(a.c_str()));
  std::lock_guard<std::mutex> lock(mutex_);
  // Declared after the lock, so the file is flushed and closed before the lock is released.
  std::ofstream out(zorvix::rootedPath(path_), std::ios::app);
  out << jsonToString(line.get()) << '\n';
  return zorvix::CommandResult{0, ""};
}

}  // namespace statewarden
