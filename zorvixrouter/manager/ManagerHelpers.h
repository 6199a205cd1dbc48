#pragma once
// Small helpers of the manager's database and logical-port traffic.
#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zorvix::router {

// An id "<anything>.<sender>" is own when the sender is `localId`; an empty
// id or one without a "." is not. Prints what it checks.
bool isOwnMessage(const std::string& messageId, const std::string& localId);
// The listed tables' hashes agree: present in both with one value, or in
// neither.
bool hashesEqualForKeys(const std::map<std::string, uint32_t>& a, const std::map<std::string, uint32_t>& b,
                        const std::vector<std::string>& keys);
// The (id, name) pairs of an array's elements with an "id" and a string
// "name", in order; null gives none.
std::vector<std::pair<int, std::string>> parseIdNameList(const cJSON* array);
bool endsWith(const std::string& text, const std::string& suffix);

}  // namespace zorvix::router
