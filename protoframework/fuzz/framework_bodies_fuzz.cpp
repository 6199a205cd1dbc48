// The bodies the framework reads from the bus: the route controller's
// "route" answers and announcements (takes, protects, status, descriptions),
// the dispatcher's "system" connection notices and the database's "db"
// answers and notices. Whatever arrives must be applied or skipped without
// crashing, and the mirrors must stay inside their limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protoframework/AbstractThirdPartyTolkInternalClient.h"
#include "protoframework/ThirdPartyDBCache.h"

namespace {

// Never connected: whatever it would send is refused and logged.
class UnconnectedClient : public AbstractThirdPartyTolkInternalClient {
 public:
  UnconnectedClient() : AbstractThirdPartyTolkInternalClient("127.0.0.1", 1, "fuzz", "/zelk/db/") {
    setResyncDelay(std::chrono::milliseconds(0));
  }
  ~UnconnectedClient() override { close(); }
  int getConnID() const override { return 3; }
  int setStandby(bool) override { return 0; }
  void connectToThirdPartySystem() override {}
  void cacheReady() override {}
  void requestLogicalLists() override {}
};

TolkInternalMessage received(const char* verb, const char* path, const std::string& body) {
  const std::string text = std::string("[\"") + verb + "\", \"" + path + "\", 1, 3, 0]\n" + body;
  // The bus hands over its frames with the terminating NUL.
  return TolkInternalMessage(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static UnconnectedClient* client = new UnconnectedClient();
  static ThirdPartyDBCache* labels = new ThirdPartyDBCache();
  const std::string body(reinterpret_cast<const char*>(data), size);

  const char* const routeVerbs[] = {"CMDNOT", "CMDRSP"};
  for (const char* verb : routeVerbs) {
    TolkInternalMessage message = received(verb, "route", body);
    client->onMessage(message);
  }
  TolkInternalMessage notice = received("NOT", "system", body);
  client->onMessage(notice);

  const char* const dbVerbs[] = {"RSP", "NOT"};
  for (const char* verb : dbVerbs) {
    TolkInternalMessage message = received(verb, "db", body);
    std::vector<std::unique_ptr<TolkInternalMessage>> responses;
    labels->handleMessage(message, responses);
    if (!responses.empty()) __builtin_trap();
  }

  TolkaStatusCache& cache = *client->getStatusCache();
  for (int32_t destination : {0, 1, 5, 100, 16383}) {
    if (cache.getSources(destination).size() > static_cast<size_t>(TolkaStatusCache::kLevelLimit)) {
      __builtin_trap();
    }
  }
  for (LabelOnlyLogicalIOList* list : {&labels->destinations(), &labels->sources(), &labels->levels(),
                                       &labels->salvos()}) {
    if (list->namesDense().size() > static_cast<size_t>(LabelOnlyLogicalIOList::kMaxId) + 1) __builtin_trap();
  }
  if (auto description = cache.getDescription()) {
    CJSONPtr json(description->toJSON());
    CacheDescription again;
    if (again.loadFromJSON(json.get()) != 0 && !description->destinationRanges.empty() &&
        !description->sourceRanges.empty() && !description->levelRanges.empty() &&
        !description->salvoRanges.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
