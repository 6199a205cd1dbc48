// Any bytes an Ember+ consumer may send, read by a consumer link of a
// provider with a built logical tree (two levels, 8 destinations, 4
// sources). Every take that reaches the bus must be one valid crosspoint of
// the tree on one level, and every answer must be whole S101 frames.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "ember/S101.h"
#include "protobridge/emberplus/EmberPlusConnection.h"
#include "protobridge/emberplus/EmberPlusConnectionManager.h"
#include "protoframework/ThirdPartyDBCache.h"

namespace {

// These follow from the ids in Provider's lists, as highest id plus one: destination 7 gives 8,
// source 3 gives 4, levels 0 and 1 give 2. Change both together.
constexpr int kDestinations = 8, kSources = 4, kLevels = 2;

// Aborts instead of using assert, so a broken rule stops the fuzzer in builds with NDEBUG too.
void require(bool condition) {
  if (!condition) std::abort();
}

// False for a null item, so a missing entry fails the check. The comparison with valueint rejects
// fractions: 2.5 has valueint 2.
bool within(const cJSON* item, int limit) {
  return cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble < limit &&
         item->valuedouble == static_cast<double>(item->valueint);
}

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getPath() != "route") return 0;
    // A body that passes: {"take":[{"level":[0],"status":[[5,[2]]]}]}, destination 5 from source 2
    // on level 0.
    const cJSON* takes = cJSON_GetObjectItemCaseSensitive(message.getBody(), "take");
    require(cJSON_IsArray(takes) && cJSON_GetArraySize(takes) == 1);
    const cJSON* levels = cJSON_GetObjectItemCaseSensitive(takes->child, "level");
    require(cJSON_GetArraySize(levels) == 1 && within(levels->child, kLevels));
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(takes->child, "status");
    require(cJSON_GetArraySize(status) == 1);
    const cJSON* entry = status->child;
    require(within(cJSON_GetArrayItem(entry, 0), kDestinations));
    // The source sits in an array of its own, hence the second lookup.
    require(within(cJSON_GetArrayItem(cJSON_GetArrayItem(entry, 1), 0), kSources));
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

class CheckingLink : public EmberPlusConnection {
 public:
  CheckingLink(ITolkInternalClient* bus, EmberPlusConnectionManager* manager, TolkaStatusCache* cache)
      : EmberPlusConnection(bus, manager) {
    setUniqueID("fuzz");
    setStatusCache(cache);
  }
  // Detaches and stops here, while sendData and decoder_ still exist; in the base destructor both
  // would be gone.
  ~CheckingLink() override {
    detachFromManager();
    stopListening();
  }
  int getMaxLevels() override { return 0; }
  int getMaxDestinations() override { return 0; }
  // Each call must complete exactly one frame. The decoder outlives the call, so the tail of a cut
  // frame is not forgotten before the next.
  bool sendData(const std::vector<uint8_t>& bytes) override {
    size_t frames = 0;
    decoder_.feed(bytes.data(), bytes.size(), [&frames](const std::vector<uint8_t>&) { ++frames; });
    require(frames == 1);
    return true;
  }

 private:
  ember::s101::FrameDecoder decoder_;
};

// The manager is declared last because it holds pointers to the other three: it is built after
// them and destroyed first.
struct Provider {
  Provider() : manager(&bus, &cache, &labels) {
    CJSONPtr lists(cJSON_Parse(
        R"({"param":{"logicalSources":{"logicalSource":[{"id":3,"name":"S3"}]},)"
        R"("logicalDests":{"logicalDest":[{"id":7,"name":"D7"}]},)"
        R"("logicalLevels":{"logicalLevel":[{"id":0,"name":"V"},{"id":1,"name":"A"}]}}})"));
    TolkInternalMessage rsp(VERB_RSP, "db", cJSON_Duplicate(lists.get(), true));
    // The lists must be in the cache before rebuildTree reads them.
    labels.handleRSP(rsp);
    EmberPlusConnectionManager::Waits waits;
    waits.logical = std::chrono::milliseconds(0);
    manager.setWaits(waits);
    manager.setEmberMode(0);
    manager.rebuildTree();
  }
  CheckingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  EmberPlusConnectionManager manager;
};

}  // namespace

// The provider is built once and never deleted, so what one input changes in it remains for the
// next. The link is new for each input, so no half-read frame carries over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Provider* provider = new Provider();
  CheckingLink link(&provider->bus, &provider->manager, &provider->cache);
  link.setConnected(true);
  link.receive(data, size);
  link.setConnected(false);
  return 0;
}
