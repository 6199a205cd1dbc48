// Partition settings come from any bus client's SET, stored partitions from
// the device description file. Neither may crash; a configuration that is
// taken leaves every strip on mixer ports with no input shared between
// strips; stored partitions that load write a stored form that loads to the
// same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/mixer/Mixer.h"

using namespace zorvix::mixer;

namespace {

void checkLayout(const Mixer& mixer) {
  std::set<int> inputs;
  for (const auto& strip : mixer.inputStrips()) {
    if (!strip->portsInRange()) std::abort();
    for (int p : strip->getPortNumbers()) {
      if (!inputs.insert(p).second) std::abort();
    }
  }
  std::set<int> outputs;
  for (const auto& bus : mixer.outputStrips()) {
    if (!bus->portsInRange()) std::abort();
    for (int p : bus->getPortNumbers()) {
      if (!outputs.insert(p).second) std::abort();
    }
    for (const auto& send : bus->children()) {
      if (!send->portsInRange()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  CJSONPtr root(cJSON_CreateObject());
  cJSON* item = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (!item) return 0;
  cJSON_AddItemToObject(root.get(), "deviceMixer", item);

  // A single partition is the whole mixer, 2,048 sends: the unit tests build
  // it; here it would cost most of each run.
  Mixer configured(nullptr, nullptr);
  configured.buildPartitions(32);
  const size_t before = configured.inputStrips().size();
  if (cJSON_GetArraySize(item) == 1) {
    // See above.
  } else if (configured.configurePartitions(item)) {
    checkLayout(configured);
  } else if (configured.inputStrips().size() != before) {
    std::abort();  // a refused configuration changes nothing
  }

  Mixer loaded(nullptr, nullptr);
  if (loaded.loadPartitions(item)) {
    CJSONPtr stored(loaded.channelStripsToJSON(1));
    const std::string text = jsonToString(stored.get());
    CJSONPtr again(cJSON_CreateObject());
    cJSON_AddItemToObject(again.get(), "deviceMixer", stored.release());
    Mixer reloaded(nullptr, nullptr);
    if (!reloaded.loadPartitions(cJSON_GetObjectItem(again.get(), "deviceMixer"))) std::abort();
    CJSONPtr second(reloaded.channelStripsToJSON(1));
    if (jsonToString(second.get()) != text) std::abort();
    loaded.writeSettingsToHW(false);
  }
  return 0;
}
