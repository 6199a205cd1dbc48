// The controller-pair record read from bus JSON of any shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/client/MasterSystemDetails.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr tree(cJSON_Parse(text.c_str()));
  MasterSystemDetails details;
  // There is no null check first, so text that is not JSON exercises loading from a null tree. The
  // record must then still survive writing and reading back unchanged.
  details.loadFromJSON(tree.get());
  MasterSystemDetails back;
  CJSONPtr again = details.toJSON();
  back.loadFromJSON(again.get());
  if (!(back == details)) __builtin_trap();
  return 0;
}
