// Any byte stream a controller (or a driven router) may send, into an NP0010
// connection with a filled status cache and a following device, its
// commands answered and announced by the route controller as the input
// says. Whatever arrives, every frame sent back is a whole reply of at most
// 116 bytes with a right checksum; what reaches the bus is only ever a take,
// protect, lock or unprotect of user 259 whose levels are one level below 32
// or all 32; a device gets only five-byte source statuses.
//
// The input: an offset byte, then chunks, each a length byte and that many
// bytes. After each chunk the oldest unanswered command is answered (or
// announced) as a further byte picks; a chunk of length 0 moves the clock
// past the time-outs.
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
#include "common/connection/ConnectedDevice.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/nvision/NvisionRouter.h"
#include "protobridge/nvision/fuzz/nvision_fuzz_support.h"
#include "protobridge/nvision/NvisionSerialConnection.h"

namespace {

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    // The router model announces its crosspoints on its device path.
    if (message.getPath().rfind("device.", 0) == 0 && message.getVerb() == VERB_NOT) return 0;
    if (message.getPath() != "route" || message.getVerb() != VERB_CMD) std::abort();
    const cJSON* body = message.getBody();
    const cJSON* user = cJSON_GetObjectItemCaseSensitive(body, "userID");
    if (!cJSON_IsNumber(user) || user->valueint != NvisionSerialConnection::kUserID) std::abort();
    int lists = 0;
    for (const char* key : {"take", "prot", "unprot", "lock"}) {
      const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key);
      if (list == nullptr) continue;
      ++lists;
      if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) != 1) std::abort();
      const cJSON* levels = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(list, 0), "level");
      const int size = cJSON_GetArraySize(levels);
      if (!cJSON_IsArray(levels) || (size != 1 && size != 32)) std::abort();
    }
    if (lists != 1) std::abort();
    ids.push_back(message.getUniqueID());
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}

  std::deque<std::string> ids;
};

class CheckingConnection : public NvisionSerialConnection {
 public:
  explicit CheckingConnection(ITolkInternalClient* bus) : NvisionSerialConnection(bus, nullptr) {}
  bool nvision_send(const std::string& bytes) override {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() < 6 || bytes.size() > 116) std::abort();
    if (data[0] != 0xFF || data[1] != 0xF0 || data[2] != 0 || data[3] != 0xFE) std::abort();
    if (nvisionserial::checksum(data + 1, bytes.size() - 2) != data[bytes.size() - 1]) std::abort();
    if (bytes.size() != 6 && bytes.size() != size_t{data[5]} + 7) std::abort();
    return true;
  }
};

class CheckingDevice : public ConnectedDevice, public NvisionSourceStatusFollower {
 public:
  CheckingDevice() : ConnectedDevice(DeviceConnectionDetails{}) {}
  int describeSwitch(DeviceParam&) override { return SWITCH_REFUSED; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return 0; }
  void nvisionSourceStatus(const std::string& status) override {
    if (status.size() != 5) std::abort();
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
    conn->addDevice(std::make_unique<CheckingDevice>(), false);
    conn->addDevice(nvisionfuzz::routerModel(true), false);
  }
};

const char* kAnswers[] = {R"("statusCode":200)", R"("statusCode":490,"take":[{"protect":[]}])", R"("statusCode":400)",
                          R"("statusCode":490)", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  NvisionSerialConnection& conn = *world.conn;
  nvisionfuzz::feed(conn, world.seconds, world.bus.ids, data, size, [](uint8_t pick, std::deque<std::string>& ids) {
    if (pick % 6 == 5) {
      // An announcement of a protect of some destination on some levels.
      return "[\"CMDNOT\", \"route\", 1, 3, 0]\n{\"prot\":[{\"level\":[" + std::to_string(pick % 40) +
             "],\"protect\":[[" + std::to_string(pick) + ",[[1,259]]]]}],\"userID\":259}";
    }
    const std::string text = "[\"CMDRSP\", \"route\", 1, 3, 0]\n{\"id\":\"" + ids.front() + "\"" +
                             (pick % 6 == 4 ? "" : ",") + kAnswers[pick % 6 == 4 ? 4 : pick % 6] + "}";
    ids.pop_front();
    return text;
  });
  return 0;
}
