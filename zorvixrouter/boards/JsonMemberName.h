#pragma once
// The first two dot-separated parts of a JSON object's string member, as the
// IP-board command items name their target ("slot3.port1.x" gives "slot3"
// and "port1").
#include <cjson/cJSON.h>

#include <string>
#include <utility>

namespace zorvix::boards {

// Throws std::out_of_range when the member is missing, not a string, or
// has fewer than two parts.
std::pair<std::string, std::string> splitMemberName(const cJSON* object, const char* member);

}  // namespace zorvix::boards
