// deviceInfo.json is read at every start-up; a user may have edited it or a
// power cut damaged it. Any bytes must load without crashing, and whatever
// loads must save and load back, settling on one file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

using zorvix::deviceinfo::DeviceInfo;

namespace {

// The file's content as the description writes it, or empty when it does not load.
std::string loadAndSave(const std::string& text) {
  CJSONPtr root(cJSON_ParseWithLength(text.data(), text.size()));
  if (!root) return std::string();
  DeviceInfo description("", nullptr, nullptr);
  if (description.loadFromJSON(cJSON_GetObjectItemCaseSensitive(root.get(), "deviceInfo")) != 0) return std::string();
  CJSONPtr saved(cJSON_CreateObject());
  cJSON_AddItemToObject(saved.get(), "deviceInfo", description.toJSON());
  return jsonToString(saved, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  std::string saved = loadAndSave(std::string(reinterpret_cast<const char*>(data), size));
  if (saved.empty()) return 0;
  // A few passes may still add to what the first load made: an alarm list
  // that is not an array saves as [], which loads as twelve "None" alarms,
  // which load again behind "System Error" and "Storage Space". From then on
  // the file stays as it is.
  for (int pass = 0; pass < 3; ++pass) {
    std::string again = loadAndSave(saved);
    if (again.empty()) std::abort();  // what was saved must load
    if (again == saved) return 0;
    saved = std::move(again);
  }
  std::abort();
}
