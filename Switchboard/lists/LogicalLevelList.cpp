/*
 * Hands putRow one new row per level; the name counts from 1, so id 4 is "level 5".
 */
#include "Switchboard/lists/LogicalLevelList.h"

#include <cstdio>

void LogicalLevelList::setDefaults() {
  for (int id = 0; id < 32; ++id) {
    auto level = std::make_unique<LogicalLevel>();
    char name[16];
    std::snprintf(name, sizeof name, "%s %d", "level", id + 1);
    level->name = name;
    level->id = id;
    level->key = id;
    putRow(std::move(level));
  }
}
