// "deviceMixer" items come from any bus client's SET. None may crash; an
// item that changes nothing announces nothing, and a changed parameter is
// announced once, as the item itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/mixer/Mixer.h"

using namespace zorvix::mixer;

namespace {

// Counts what the mixer announces and whether each is the item it was given.
class CountingClient : public ITolkInternalMessageSender {
 public:
  explicit CountingClient(const cJSON* item) : item_(item) {}
  int sendMessage(TolkInternalMessage& message) override {
    ++sent;
    CJSONPtr body = message.parseBody();
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(body.get(), "param");
    const cJSON* mixer = cJSON_GetObjectItemCaseSensitive(param, "deviceMixer");
    if (mixer && cJSON_Compare(mixer, item_, 1)) ++echoes;
    return 0;
  }
  int sent = 0;
  int echoes = 0;

 private:
  const cJSON* item_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  CJSONPtr item(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!item) return 0;
  CountingClient client(item.get());
  // Small partitions keep each run short; every oid form still has strips
  // to reach. No link: the writes fail, the stored values still change.
  Mixer mixer(nullptr, &client);
  mixer.buildPartitions(32);
  bool partitionSet = false;
  const bool changed = mixer.handleDeviceMixerSet(item.get(), partitionSet, true);
  if (!changed && client.sent != 0) std::abort();
  if (changed && !partitionSet && (client.sent != 1 || client.echoes != 1)) std::abort();
  return 0;
}
