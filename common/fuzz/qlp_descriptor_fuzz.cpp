// Descriptors, values and device files of the parameter model, as they come
// from the bus or from disk.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/qlp/QLPDevice.h"
#include "common/qlp/QLPParam.h"

namespace {

// Reads the value from inside the change callback, so rendering it is exercised while a setter is
// still running.
struct Sink : QLPValueChangeListener {
  void valueChanged(QLPParam* p) override {
    if (p->getValue()) (void)p->getValue()->toString();
  }
};

// Only writes the node out and frees the result; nothing is loaded back.
void roundTrip(const AbstractJSONBackedData& node) {
  cJSON* out = node.toJSON();
  cJSON_Delete(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* json = cJSON_Parse(text.c_str());
  if (!json) return 0;

  // Declared before the parameter, so it is destroyed after it and the listener pointer stays good
  // throughout.
  Sink sink;
  QLPParam param;
  param.setListener(&sink);
  if (param.loadFromJSON(json) == 0) {
    roundTrip(param);
    if (const cJSON* value = cJSON_GetObjectItemCaseSensitive(json, "value")) {
      param.setValue(value);
      param.setValueFromJSON(value);
    }
    QLPParam copy(param);
    roundTrip(copy);
  }
  // Runs even when the descriptor failed to load, with the whole document as the value.
  param.setValueFromJSON(json);

  QLPDevice device;
  if (device.loadFromJSON(json) == 0) roundTrip(device);

  QLPStructValue structure;
  structure.setFromJSON(json);
  cJSON_Delete(structure.toJSON());

  QLPOID oid;
  oid.loadFromJSON(json);

  cJSON_Delete(json);
  return 0;
}
