/*
 * Answers small questions about bus messages and database replies: who sent a message, whether two
 * sets of table hashes agree, which id and name pairs a list holds. The functions keep no state.
 */
#include "zorvixrouter/manager/ManagerHelpers.h"

#include <cstdio>

namespace zorvix::router {

bool isOwnMessage(const std::string& messageId, const std::string& localId) {
  std::printf("ZorvixManager: Checking MSG with id %s (local id is %s)\n", messageId.c_str(), localId.c_str());
  // The last dot counts, so a prefix may contain dots itself: "a.b.host" gives the sender "host".
  const size_t dot = messageId.rfind('.');
  if (messageId.empty() || dot == std::string::npos) return false;
  const std::string sender = messageId.substr(dot + 1);
  std::printf("ZorvixManager: MSG is from %s\n", sender.c_str());
  return sender == localId;
}

bool hashesEqualForKeys(const std::map<std::string, uint32_t>& a, const std::map<std::string, uint32_t>& b,
                        const std::vector<std::string>& keys) {
  // Tables outside the key list are ignored, and an empty list compares as equal.
  for (const auto& key : keys) {
    const auto inA = a.find(key);
    const auto inB = b.find(key);
    if ((inA == a.end()) != (inB == b.end())) return false;
    if (inA != a.end() && inA->second != inB->second) return false;
  }
  return true;
}

std::vector<std::pair<int, std::string>> parseIdNameList(const cJSON* array) {
  std::vector<std::pair<int, std::string>> list;
  if (!cJSON_IsArray(array)) return list;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(element, "id");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(element, "name");
    if (id == nullptr || !cJSON_IsString(name)) continue;
    list.emplace_back(id->valueint, name->valuestring);
  }
  return list;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace zorvix::router
