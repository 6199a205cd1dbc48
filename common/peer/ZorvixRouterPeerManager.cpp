/*
 * Decides which of this frame's messages one peer link may carry. masterFilter goes through its
 * rules by path and verb, and the first that blocks ends the check; what no rule blocks passes.
 * For database answers it reads the top-level id with a streaming handler and compares the part
 * after the dot with the suffix kept by the peer.
 */
#include "common/peer/ZorvixRouterPeerManager.h"

#include <rapidjson/reader.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Streams through the text and stops as soon as the top-level "id" string
// has been read, so a large database answer is not parsed whole.
struct TopLevelIdHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelIdHandler> {
  // Counts open objects and arrays. In {"a":{"id":"inner"},"id":"outer"} the first id key comes at
  // depth 2 and is ignored, the second at depth 1.
  int depth = 0;
  bool nextIsId = false;
  bool found = false;
  std::string id;

  // Numbers, booleans and null end up here, so {"id":5} clears the flag and yields no id.
  bool Default() {
    nextIsId = false;
    return true;
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (nextIsId && depth == 1) {
      id.assign(text, length);
      found = true;
      return false;  // done
    }
    nextIsId = false;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    nextIsId = depth == 1 && length == 2 && std::memcmp(text, "id", 2) == 0;
    return true;
  }
  bool StartObject() {
    nextIsId = false;
    ++depth;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    nextIsId = false;
    ++depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

bool isOneOf(unsigned verb, std::initializer_list<unsigned> verbs) {
  for (unsigned v : verbs) {
    if (v == verb) return true;
  }
  return false;
}

bool arrayHoldsString(const cJSON* array, const char* text) {
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array) {
    if (cJSON_IsString(item) && std::strcmp(item->valuestring, text) == 0) return true;
  }
  return false;
}

}  // namespace

bool ZorvixRouterPeerManager::readTopLevelId(std::string_view text, std::string& id) {
  TopLevelIdHandler handler;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  reader.Parse(stream, handler);
  // The handler ends the parse by returning false, which the reader counts as an error, so found
  // is tested and not the parse result. On false the caller's id is left unchanged.
  if (!handler.found) return false;
  id = std::move(handler.id);
  return true;
}

FilterVerdict ZorvixRouterPeerManager::masterFilter(DispatcherPeerClient& peer, TolkInternalMessage& message) {
  const unsigned verb = message.header.verb;
  const std::string& path = message.header.path;
  if (path == "device" && isOneOf(verb, {VERB_UPDATE, VERB_SET, VERB_DEL, VERB_RSP, VERB_NOT})) {
    return FilterVerdict::blocked("isConnectionPointConfig");
  }
  if (path == "system") {
    // Only 490 to 100 gets past this line; such a message is printed and then passes, as no later
    // rule concerns "system".
    if (message.header.src != 490 || message.header.dst != 100) return FilterVerdict::blocked("isSystemMessage");
    printTimestamp();
    printf("Passed System Message: %s\n", jsonToString(message.getBody()).c_str());
  }
  if (verb == VERB_GET && path == "device" &&
      arrayHoldsString(cJSON_GetObjectItemCaseSensitive(message.getBody(), "objectName"), "deviceInfo")) {
    return FilterVerdict::blocked("isDeviceInfoGET");
  }
  if (verb == VERB_RSP && path == "db") {
    const std::string_view text = message.bodyText();
    if (text.data() != nullptr && !text.empty()) {
      const auto start = std::chrono::steady_clock::now();
      std::string id;
      const bool found = readTopLevelId(text, id);
      const auto took =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      printf("*** RAPIDJSON DB FILTER TOOK %lld us ***\n", static_cast<long long>(took));
      const size_t dot = found ? id.find('.') : std::string::npos;
      const std::string mine = peer.getDbRequestSuffix();
      // With suffix "42", id "y.42" passes and "y.43" is blocked. An id without a dot, or a peer
      // with no suffix yet, lets the answer through.
      if (dot != std::string::npos && !mine.empty() && id.compare(dot + 1, std::string::npos, mine) != 0) {
        return FilterVerdict::blocked("isDatabaseRSPForMe");
      }
    }
  }
  return FilterVerdict::passed();
}
