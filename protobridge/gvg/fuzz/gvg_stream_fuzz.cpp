// Any byte stream a controller may send, into a GVG Native connection with a
// filled status cache and label cache. Whatever arrives, nothing is read
// outside a packet or a field; every packet sent back is well formed with a
// text of at most 116 characters; what reaches the bus is only ever a take,
// salvo, lock or unprotect on "route".
//
// The input: a flags byte (bit 0 echo on), then chunks, each a length byte
// and that many bytes; a chunk of length 0 marks every destination changed
// through the cache's announcement path.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "protobridge/gvg/GVGNativeConnection.h"

namespace {

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getPath() == "device") return 0;  // the point's own notices
    if (message.getPath() != "route" || message.getVerb() != VERB_CMD) std::abort();
    const cJSON* body = message.getBody();
    int lists = 0;
    for (const char* key : {"take", "salvo", "lock", "unprot"}) {
      const cJSON* list = cJSON_GetObjectItemCaseSensitive(body, key);
      if (list == nullptr) continue;
      if (!cJSON_IsArray(list) || cJSON_GetArraySize(list) == 0) std::abort();
      ++lists;
    }
    if (lists != 1) std::abort();
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

class CheckingConnection : public GVGNativeConnection {
 public:
  explicit CheckingConnection(ITolkInternalClient* bus) : GVGNativeConnection("GVG Native", bus, nullptr) {}
  ~CheckingConnection() override { stopListening(); }
  bool transmitText(const std::string& wire) override {
    if (wire.size() < 8 || wire.front() != gvg::SOH || wire.back() != gvg::EOT || wire[1] != 'N') std::abort();
    if (wire.size() > 5 && wire[5] == '\t' && wire.size() - 9 > kAnswerBuffer) std::abort();
    unsigned sum = 0;
    for (size_t i = 1; i + 3 < wire.size(); ++i) sum += static_cast<unsigned char>(wire[i]);
    if (((sum + gvg::hexToInt(wire.data() + wire.size() - 3, 2)) & 0xFF) != 0) std::abort();
    return true;
  }
};

std::string names(const char* item, const char* stem, int count, size_t length) {
  std::string out = std::string("{\"") + item + "\":[";
  for (int id = 0; id < count; ++id) {
    if (id > 0) out += ",";
    std::string name = stem + std::to_string(id);
    if (id % 5 == 4) name += std::string(length, 'x');
    out += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\"}";
  }
  return out + "]}";
}

struct World {
  CheckingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  std::unique_ptr<CheckingConnection> conn;
  long seconds = 1000;

  World() {
    zorvix::setLogSink([](int, const std::string&) {});
    auto description = std::make_unique<CacheDescription>();
    description->destinationRanges.ranges = {{0, 39}};
    description->sourceRanges.ranges = {{0, 39}};
    description->levelRanges.ranges = {{0, 7}};
    cache.setDescription(std::move(description));
    for (int d = 0; d < 40; ++d) {
      for (uint32_t level = 0; level < 8; level += 1 + d % 3) {
        cache.applyOperation(RouteOperation(d, LevelMask{level}, (d * 3 + static_cast<int>(level)) % 40, false),
                             false);
        cache.applyProtect(RouteOperation(d, LevelMask{level}, ProtectStatusItem(d % 3, static_cast<uint32_t>(d % 2))),
                           false);
      }
    }
    const std::string text = "[\"RSP\", \"db\", 1, 3, 0]\n{\"id\":\"db\",\"param\":{\"logicalDests\":" +
                             names("logicalDest", "D", 40, 120) + ",\"logicalSources\":" +
                             names("logicalSource", "S", 40, 90) + ",\"logicalLevels\":" +
                             names("logicalLevel", "L", 8, 70) + ",\"logicalSalvos\":" +
                             names("logicalSalvo", "V", 6, 110) + "}}";
    TolkInternalMessage answer(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
    labels.handleRSP(answer);
    conn = std::make_unique<CheckingConnection>(&bus);
    conn->setStatusCache(&cache);
    conn->setLabelCache(&labels);
    conn->setConnected(true);
    conn->setDecoderTimeout(GVGNativeStreamDecoder::kDefaultTimeoutMs, [this] { return timespec{seconds, 0}; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  GVGNativeConnection& conn = *world.conn;
  // Each input starts with no packet in the making.
  world.seconds += 10;
  conn.setLayer4EchoDefaultIsOn(size > 0 && (data[0] & 1) != 0);
  size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    const size_t length = data[at++];
    if (length == 0) {
      RouteOperation all(0, LevelMask{0u});
      for (int d = 1; d < 40; ++d) all.protects.add(d, {ProtectStatusItem(0, 0)});
      conn.statusChanged({all});
      continue;
    }
    const size_t take = std::min(length, size - at);
    conn.receive(data + at, take);
    at += take;
  }
  return 0;
}
