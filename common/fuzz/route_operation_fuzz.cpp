// Route operations arrive from any bus client in "route" commands: a list of
// them must parse or be refused without crashing or allocating without bound,
// and whatever loads must write itself back and expand.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/router/RouteOperation.h"
#include "common/util/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr json(cJSON_Parse(text.c_str()));
  if (!json) return 0;

  RouteOperation single;
  if (single.loadFromJSON(json.get()) == 0) {
    CJSONPtr out(single.toJSON());
    single.expandSources();
    single.expandProtects();
  }
  try {
    for (const RouteOperation& op : RouteOperation::listFromJSON(json.get())) {
      CJSONPtr out(op.toJSON());
      RouteOperation again;
      if (again.loadFromJSON(out.get()) != 0 && !op.levels.isAll()) __builtin_trap();
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
