// Any messages a controller (or an external Probel router) may send, into a
// Probel connection with a filled status cache and label cache and an
// external router model attached. Whatever arrives, nothing is read outside
// its frame; what reaches the router is only ever a take, a protect or an
// unprotect of one named level below 32, by a device the protocol can name;
// and what the model announces names only outputs and inputs of its own
// matrices.
//
// The input is a list of messages, each a length byte and that many bytes.
// Each goes in once as a framed stream (through the parser) and once as a
// bare frame straight to the dispatcher, its trailer cut to what the input
// holds.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "common/util/Utilities.h"
#include "protobridge/probel/ProbelConnection.h"
#include "protobridge/probel/ProbelRouter.h"
#include "protobridge/probel/SWP08Frame.h"

namespace {

using Bytes = std::vector<uint8_t>;

void checkLevels(const cJSON* operation) {
  const cJSON* levels = cJSON_GetObjectItemCaseSensitive(operation, "level");
  if (!cJSON_IsArray(levels) || cJSON_GetArraySize(levels) != 1) std::abort();
  if (levels->child->valuedouble < 0 || levels->child->valuedouble > 31) std::abort();
}

// Checks every message where it is sent.
// One announced parameter of the model: an output of 1..numOutputs of one of
// its matrices, naming an input of 0..numInputs of the same matrix.
void checkAnnounced(const cJSON* param) {
  int output = 0, input = 0;
  char type[16] = {0}, inputType[16] = {0};
  if (!cJSON_IsString(param)) std::abort();
  if (std::sscanf(param->string, "slot1.out[%d].%15[^.].ch1", &output, type) != 2) std::abort();
  if (std::sscanf(param->valuestring, "ext1.slot1.in[%d].%15[^.].ch1", &input, inputType) != 2) std::abort();
  if (std::strcmp(type, inputType) != 0) std::abort();
  const int outputs = std::strcmp(type, "SDI") == 0 ? 1500 : 40;
  const int inputs = std::strcmp(type, "SDI") == 0 ? 1200 : 40;
  if (output < 1 || output > outputs || input < 0 || input > inputs) std::abort();
}

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getPath() == "device.ext1" || message.getPath() == "device") {
      const cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
      if (message.getPath() == "device.ext1") {
        if (!cJSON_IsObject(param) || param->child == nullptr) std::abort();
        for (const cJSON* item = param->child; item != nullptr; item = item->next) checkAnnounced(item);
      }
      return 0;
    }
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
};

// Two matrices on levels 3 and 0 of an external router: 1500 by 1200 from
// output 100 and input 50, and 40 by 40 from 0.
DeviceConnectionDetails routerDetails() {
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"fuzz",)"
      R"("details":{"matrix":[{"type":"SDI","firstOutput":100,"numOutputs":1500,"firstInput":50,"numInputs":1200,)"
      R"("numPartitions":1,"level":[[3]]},{"type":"AES","firstOutput":0,"numOutputs":40,"firstInput":0,)"
      R"("numInputs":40,"numPartitions":1,"level":[[0]]}]}})");
  DeviceConnectionDetails details;
  details.loadFromJSON(json.get());
  return details;
}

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
    conn->addDevice(conn->createDevice(routerDetails()), false);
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
    if (take == 0) continue;
    Bytes message(take);
    std::copy_n(data + at, take, message.begin());
    at += take;
    const Bytes frame = wrapFrame(message);
    conn.receive(frame.data(), frame.size());
    // A bare frame of any length, its trailer as short as the input makes it.
    Bytes bare(2 + message.size());
    bare[0] = swp08::DLE;
    bare[1] = swp08::STX;
    std::copy(message.begin(), message.end(), bare.begin() + 2);
    conn.probel_process_msg(bare);
  }
  return 0;
}
