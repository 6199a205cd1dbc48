/*
 * Matches ids against an optional list: {0} matches 7, but {0, 5} does not.
 */
#include "bushub/DispatcherSettings.h"

bool isInIdList(const std::optional<std::vector<int>>& list, int id) {
  if (!list || list->empty()) return false;
  if (list->size() == 1) return (*list)[0] == id || (*list)[0] == 0;
  for (int entry : *list) {
    if (entry == id) return true;
  }
  return false;
}
