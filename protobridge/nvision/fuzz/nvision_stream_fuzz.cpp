// Any byte stream a controller may send, into an NP0016 connection with a
// filled status cache, its commands answered by the route controller as the
// input says. Whatever arrives, nothing is read outside a frame; every
// frame sent back is whole and at most 8192 bytes long; what reaches the bus
// is only ever a take, protect, lock or unprotect of user 259 whose levels
// are one level below 32 or all 32.
//
// The input: an offset byte, then chunks, each a length byte and that many
// bytes. After each chunk the oldest unanswered command is answered with the
// status a further byte picks; a chunk of length 0 moves the clock past the
// pending time-out.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/nvision/NvisionRouter.h"
#include "protobridge/nvision/fuzz/nvision_fuzz_support.h"
#include "protoframework/BigEndianWords.h"
#include "protobridge/nvision/NvisionEthernetConnection.h"

namespace {

void checkLevels(const cJSON* operation) {
  const cJSON* levels = cJSON_GetObjectItemCaseSensitive(operation, "level");
  if (!cJSON_IsArray(levels)) std::abort();
  const int size = cJSON_GetArraySize(levels);
  if (size != 1 && size != 32) std::abort();
  const cJSON* level = nullptr;
  cJSON_ArrayForEach(level, levels) {
    if (!cJSON_IsNumber(level) || level->valuedouble < 0 || level->valuedouble > 31) std::abort();
  }
}

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    // The router model announces its crosspoints on its device path.
    if (message.getPath().rfind("device.", 0) == 0 && message.getVerb() == VERB_NOT) return 0;
    if (message.getPath() != "route" || message.getVerb() != VERB_CMD) std::abort();
    const cJSON* body = message.getBody();
    const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "userID");
    if (!cJSON_IsNumber(user) || user->valueint != NvisionEthernetConnection::kUserID) std::abort();
    int lists = 0;
    for (const char* key : {"take", "prot", "unprot", "lock"}) {
      const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key);
      if (list == nullptr) continue;
      ++lists;
      if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) std::abort();
      if (std::strcmp(key, "take") != 0 && cJSON_GetArraySize(list) != 1) std::abort();
      const cJSON* operation = nullptr;
      cJSON_ArrayForEach(operation, list) checkLevels(operation);
    }
    if (lists != 1) std::abort();
    ids.push_back(message.getUniqueID());
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  std::deque<std::string> ids;
};

class CheckingConnection : public NvisionEthernetConnection {
 public:
  explicit CheckingConnection(ITolkInternalClient* bus) : NvisionEthernetConnection(bus, nullptr) {}
  bool nvision_send(const std::string& bytes) override {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < 20 || bytes.size() > 8192 || bytes.size() % 4 != 0) std::abort();
    if (readUint32BE(data) != 12 || readUint32BE(data + 8) != bytes.size()) std::abort();
    if ((readUint32BE(data + 12) & 0x80000000u) == 0 && readUint32BE(data + 12) != 0x50) std::abort();
    return true;
  }
};

struct World {
  CheckingBus bus;
  TolkaStatusCache cache;
  long seconds = 1000;
  std::unique_ptr<CheckingConnection> conn;

  World() {
    zorvix::setLogSink([](int, const std::string&) {});
    nvisionfuzz::fillCache(cache);
    conn = std::make_unique<CheckingConnection>(&bus);
    conn->setStatusCache(&cache);
    conn->setClock([this] { return timespec{seconds, 0}; });
    conn->addDevice(nvisionfuzz::routerModel(false), false);
  }
};

const char* kAnswers[] = {R"("statusCode":200)", R"("statusCode":490,"take":[{"protect":[]}])", R"("statusCode":400)",
                          R"("statusCode":490)", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  NvisionEthernetConnection& conn = *world.conn;
  nvisionfuzz::feed(conn, world.seconds, world.bus.ids, data, size, [](uint8_t pick, std::deque<std::string>& ids) {
    const std::string text = "[\"CMDRSP\", \"route\", 1, 3, 0]\n{\"id\":\"" + ids.front() + "\"" +
                             (pick % 5 == 4 ? "" : ",") + kAnswers[pick % 5] + "}";
    ids.pop_front();
    return text;
  });
  return 0;
}
