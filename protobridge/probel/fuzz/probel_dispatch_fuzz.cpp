// Any messages a controller may send, into a Probel connection with a filled
// status cache and label cache. Whatever arrives, nothing is read outside its
// frame, and what reaches the router is only ever a take, a protect or an
// unprotect of one named level below 32, by a device the protocol can name.
//
// The input is a list of messages, each a length byte and that many bytes.
// Each goes in once as a framed stream (through the parser) and once as a
// bare frame straight to the dispatcher, its trailer cut to what the input
// holds.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "protobridge/probel/ProbelConnection.h"
#include "protobridge/probel/SWP08Frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

void checkLevels(const cJSON* operation) {
  const cJSON* levels = cJSON_GetObjectItemCaseSensitive(operation, "level");
  if (!cJSON_IsArray(levels) || cJSON_GetArraySize(levels) != 1) std::abort();
  if (levels->child->valuedouble < 0 || levels->child->valuedouble > 31) std::abort();
}

// Checks every message where it is sent.
class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getPath() != "route") std::abort();
    const cJSON* body = message.getBody();
    const cJSON* userID = cJSON_GetObjectItemCaseSensitive(body, "userID");
    if (!cJSON_IsNumber(userID)) std::abort();
    for (const char* key : {"take", "prot", "unprot"}) {
      const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key);
      if (list == nullptr) continue;
      const cJSON* operation = nullptr;
      cJSON_ArrayForEach(operation, list) checkLevels(operation);
      if (std::strcmp(key, "take") == 0) {
        if (userID->valueint != 0 && userID->valueint != ProbelConnection::kProbelUserID) std::abort();
      } else if (userID->valuedouble < 0 || userID->valuedouble > 65534) {
        std::abort();
      }
      return 0;
    }
    std::abort();
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

class SilentConnection : public ProbelConnection {
 public:
  explicit SilentConnection(ITolkInternalClient* bus) : ProbelConnection("ProbelFuzz", bus, nullptr) {}
  ~SilentConnection() override { endTxThread(); }
  void transmit(const Bytes&) override {}
  std::unique_ptr<ConnectedDevice> createDevice(const DeviceConnectionDetails&) override { return nullptr; }
};

struct World {
  CheckingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  std::unique_ptr<SilentConnection> conn;

  World() {
    zorvix::setLogSink([](int, const std::string&) {});
    auto description = std::make_unique<CacheDescription>();
    description->destinationRanges.ranges = {{0, 129}};
    description->sourceRanges.ranges = {{0, 99}};
    cache.setDescription(std::move(description));
    for (int d = 0; d < 130; d += 7) {
      cache.applyOperation(RouteOperation(d, LevelMask{static_cast<uint32_t>(d % 16)}, d * 7, false), false);
      cache.applyProtect(RouteOperation(d, LevelMask{static_cast<uint32_t>(d % 16)},
                                        ProtectStatusItem(d % 3, static_cast<uint32_t>(d * 11))),
                         false);
    }
    cJSON* node = cJSON_Parse(R"({"logicalSource":[{"id":0,"name":"a"},{"id":39,"name":"a long label of twenty"}]})");
    labels.sources().update(node, LabelOnlyLogicalIOList::kReplace);
    cJSON_Delete(node);
    conn = std::make_unique<SilentConnection>(&bus);
    conn->setStatusCache(&cache);
    conn->setLabelCache(&labels);
    conn->setDoNotWaitForAckResponse(true);
    conn->start();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  ProbelConnection& conn = *world.conn;
  conn.setUseMatrixInsteadOfLevel(size > 0 && (data[0] & 0x80) != 0);
  conn.setProtocolVariant(size > 0 ? data[0] % 3 : 0);
  conn.setCollateBatchedConnects(size > 0 && (data[0] & 0x40) != 0);
  conn.setUnusedField(size > 1 ? data[1] : 0);
  size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = std::min(length, size - at);
    const Bytes message(data + at, data + at + take);
    at += take;
    if (message.empty()) continue;
    const Bytes frame = wrapFrame(message);
    conn.receive(frame.data(), frame.size());
    // A bare frame of any length, its trailer as short as the input makes it.
    Bytes bare{swp08::DLE, swp08::STX};
    bare.insert(bare.end(), message.begin(), message.end());
    conn.probel_process_msg(bare);
  }
  return 0;
}
