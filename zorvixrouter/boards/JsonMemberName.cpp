/*
 * Turns a dotted text member into the pair of its first two parts, and reports each unusable
 * member by exception instead of returning empty names.
 */
#include "zorvixrouter/boards/JsonMemberName.h"

#include <stdexcept>
#include <vector>

#include "common/util/Utilities.h"

namespace zorvix::boards {

std::pair<std::string, std::string> splitMemberName(const cJSON* object, const char* member) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, member);
  if (!cJSON_IsString(item) || !item->valuestring) {
    throw std::out_of_range(std::string("no text member ") + member);
  }
  std::vector<std::string> parts;
  splitDotted(item->valuestring, parts);
  // Must precede the reads of parts[0] and parts[1]; further parts are ignored.
  if (parts.size() < 2) throw std::out_of_range(std::string("member ") + member + " has no two parts");
  return {parts[0], parts[1]};
}

}  // namespace zorvix::boards
