/*
 * Puts the prefix from ZORVIX_ROOT before absolute paths, reading the environment on each call, so
 * a changed variable takes effect at once.
 */
#include "platform/Paths.h"

#include <cstdlib>

namespace zorvix {

std::string rootPrefix() {
  const char* root = std::getenv("ZORVIX_ROOT");
  std::string prefix = root ? root : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

std::string rootedPath(std::string_view absPath) {
  if (absPath.empty() || absPath.front() != '/') return std::string(absPath);
  return rootPrefix() + std::string(absPath);
}

}  // namespace zorvix
