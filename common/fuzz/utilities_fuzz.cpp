// Text that comes from files and peers: KEY=value lines, JSON bodies, numbers
// and dotted paths. None of it may crash or read out of bounds, and a JSON
// text must print back to something that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/AbstractJSONBackedData.h"
#include "common/util/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  parseKeyValueLines(text);
  std::vector<std::string> parts;
  splitDotted(text, parts);
  if (parts.empty()) std::abort();

  int i = 0;
  unsigned u = 0;
  float f = 0;
  parseLong(text, i);
  parseLong(text, i, 16);
  parseULong(text, u);
  parseFloat(text, f);
  std::string s = unquote(text);
  trim(s);

  CJSONPtr tree = parseCJSONPtr(text);
  if (!tree) std::abort();
  const std::string printed = jsonToString(tree, false);
  if (!printed.empty() && !cJSON_IsObject(parseCJSONPtr(printed).get()) &&
      cJSON_IsObject(tree.get())) {
    std::abort();
  }
  std::string str;
  bool b = false;
  char c = 0;
  for (const char* key : {"id", "version", "name", "enabled"}) {
    AbstractJSONBackedData::getStringItem(tree.get(), key, str);
    AbstractJSONBackedData::getIntItem(tree.get(), key, i);
    AbstractJSONBackedData::getCharItem(tree.get(), key, c);
    AbstractJSONBackedData::getBoolItem(tree.get(), key, b);
    AbstractJSONBackedData::getBoolOrNumberItem(tree.get(), key, b);
  }
  return 0;
}
