/*
 * Turns the port columns of the route database's JSON into two lookup tables keyed by id and
 * level. A load replaces only the tables its JSON holds, so destinations and sources can arrive
 * separately. Lookups return pointers into a table, good only until that table is loaded again.
 */
#include "sim/tieline/TielinePortMap.h"

#include <cmath>

namespace {

const TielinePortMap::Port* find(const std::map<std::pair<int, int>, TielinePortMap::Port>& table, int id, int level) {
  const auto found = table.find({id, level});
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace

size_t TielinePortMap::readTable(const cJSON* rows, const char* portKey, Table& table) {
  table.clear();
  size_t ids = 0;
  const cJSON* row = nullptr;
  cJSON_ArrayForEach(row, rows) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(row, "id");
    const cJSON* ports = cJSON_GetObjectItemCaseSensitive(row, portKey);
    // The limit of 1.0e9 keeps the casts to int below in range; an infinite or NaN id skips its
    // row.
    if (!cJSON_IsNumber(id) || !std::isfinite(id->valuedouble) || std::fabs(id->valuedouble) > 1.0e9 ||
        !cJSON_IsArray(ports)) {
      continue;
    }
    ++ids;
    int level = 0;
    const cJSON* port = nullptr;
    cJSON_ArrayForEach(port, ports) {
      if (cJSON_IsString(port)) {
        const std::string text = port->valuestring;
        const size_t dot = text.find('.');
        // Both halves must be non-empty: "r1.2.out" gives device "r1" and port "2.out".
        if (dot != std::string::npos && dot > 0 && dot + 1 < text.size()) {
          table[{static_cast<int>(id->valuedouble), level}] = Port{text.substr(0, dot), text.substr(dot + 1), text};
        }
      }
      // Entries without a port count too: ["a.1", 0, "a.3"] fills levels 0 and 2.
      ++level;
    }
  }
  return ids;
}

bool TielinePortMap::load(const cJSON* param) {
  bool any = false;
  const cJSON* dests = cJSON_GetObjectItemCaseSensitive(param, "logicalDests");
  if (cJSON_IsObject(dests)) {
    destinationIds_ = readTable(cJSON_GetObjectItemCaseSensitive(dests, "logicalDest"), "oid", destinations_);
    any = true;
  }
  const cJSON* sources = cJSON_GetObjectItemCaseSensitive(param, "logicalSources");
  if (cJSON_IsObject(sources)) {
    sourceIds_ = readTable(cJSON_GetObjectItemCaseSensitive(sources, "logicalSource"), "val", sources_);
    any = true;
  }
  return any;
}

const TielinePortMap::Port* TielinePortMap::destination(int id, int level) const {
  return find(destinations_, id, level);
}

const TielinePortMap::Port* TielinePortMap::source(int id, int level) const { return find(sources_, id, level); }
