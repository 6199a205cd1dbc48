// Any bytes a ZelkTalk controller may send. The first input byte picks how
// the rest is cut into chunks; the rest goes once whole and once in those
// chunks into two connections, and what each sends on the bus is recorded.
// Both records must be the same (lines do not depend on how bytes arrive),
// there is at most one command per CR LF, and every command is one the
// router or multiviewer may be given: a take of one destination on levels
// 0-63 by a user below 65535, a salvo, or a clock command.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/zelktalk/ZelkTalkConnection.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool whole(const cJSON* item, double low, double high) {
  return cJSON_IsNumber(item) && item->valuedouble == static_cast<double>(static_cast<long long>(item->valuedouble)) &&
         item->valuedouble >= low && item->valuedouble <= high;
}

void checkTake(const cJSON* body) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, "take");
  require(cJSON_IsArray(list) && cJSON_GetArraySize(list) == 1);
  const cJSON* levels = cJSON_GetObjectItemCaseSensitive(list->child, "level");
  require(cJSON_IsArray(levels) && cJSON_GetArraySize(levels) >= 1 && cJSON_GetArraySize(levels) <= 64);
  const cJSON* level = nullptr;
  cJSON_ArrayForEach(level, levels) require(whole(level, 0, 63));
  const cJSON* status = cJSON_GetObjectItemCaseSensitive(list->child, "status");
  require(cJSON_IsArray(status) && cJSON_GetArraySize(status) == 1);
  const cJSON* entry = status->child;
  require(cJSON_GetArraySize(entry) == 2 && whole(entry->child, 0, 16383));
  const cJSON* sources = entry->child->next;
  require(cJSON_GetArraySize(sources) == 1 && whole(sources->child, 0, 16383));
  require(whole(cJSON_GetObjectItemCaseSensitive(body, "userID"), 0, 65534));
}

void checkSalvo(const cJSON* body) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, "salvo");
  require(cJSON_IsArray(list) && cJSON_GetArraySize(list) == 1);
  const cJSON* numbers = cJSON_GetObjectItemCaseSensitive(list->child, "salvo");
  require(cJSON_GetArraySize(numbers) == 1 && whole(numbers->child, 0, 2147483647));
  require(whole(cJSON_GetObjectItemCaseSensitive(body, "userID"), 0, 0));
}

void checkClock(const cJSON* body) {
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  const cJSON* clocks = cJSON_GetObjectItemCaseSensitive(param, "mvClock");
  require(cJSON_IsArray(clocks) && cJSON_GetArraySize(clocks) == 1);
  require(whole(cJSON_GetObjectItemCaseSensitive(clocks->child, "clockId"), 0, 2147483647));
  const cJSON* state = cJSON_GetObjectItemCaseSensitive(clocks->child, "state");
  require(cJSON_IsString(state));
  const std::string text = state->valuestring;
  require(text == "run" || text == "stop" || text == "pause" || text == "end");
}

// Checks every message where it is sent and records it without its id.
class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    const cJSON* body = message.getBody();
    if (message.getVerb() == VERB_CMD && message.getPath() == "route") {
      if (cJSON_HasObjectItem(body, "take")) {
        checkTake(body);
      } else {
        checkSalvo(body);
      }
    } else {
      require(message.getVerb() == VERB_SET && message.getPath() == "mv");
      checkClock(body);
    }
    CJSONPtr copy(cJSON_Duplicate(body, true));
    cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "id");
    record.push_back(message.getPath() + " " + jsonToString(copy));
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  std::vector<std::string> record;
};

size_t lineEnds(const uint8_t* data, size_t size) {
  size_t count = 0;
  for (size_t i = 1; i < size; ++i) count += data[i - 1] == '\r' && data[i] == '\n';
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  uint32_t seed = data[0] | 1u;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  RecordingBus oneChunk;
  {
    ZelkTalkConnection connection(&oneChunk, nullptr);
    if (length > 0) connection.receive(stream, length);
  }
  RecordingBus manyChunks;
  {
    ZelkTalkConnection connection(&manyChunks, nullptr);
    for (size_t done = 0; done < length;) {
      seed = seed * 1103515245u + 12345u;
      const size_t chunk = std::min<size_t>(length - done, 1 + (seed >> 16) % 17);
      connection.receive(stream + done, chunk);
      done += chunk;
    }
  }
  require(oneChunk.record == manyChunks.record);
  require(oneChunk.record.size() <= lineEnds(stream, length));
  return 0;
}
