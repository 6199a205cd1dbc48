// Any JSON text a peer may send: the bus writes back exactly the bytes cJSON
// would print for it.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/CompactJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cJSON* tree = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (!tree) return 0;
  char* printed = cJSON_PrintUnformatted(tree);
  std::string ours;
  const bool written = zorvix::appendCompactJson(tree, ours);
  if (written != (printed != nullptr)) std::abort();
  if (printed && ours != printed) std::abort();
  cJSON_free(printed);
  cJSON_Delete(tree);
  return 0;
}
