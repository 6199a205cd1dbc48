#pragma once
// Small helpers of the list tests: JSON text in, unformatted JSON text out.
#include <cjson/cJSON.h>

#include <string>

#include "common/util/Utilities.h"

// The unformatted print of a tree owned by the caller.
inline std::string printed(cJSON* tree) { return jsonToString(CJSONPtr(tree)); }

// Parses test JSON; a typo in a test's text fails loudly rather than
// quietly testing "not JSON".
inline CJSONPtr json(const std::string& text) {
  cJSON* tree = cJSON_Parse(text.c_str());
  if (!tree) throw std::runtime_error("bad test JSON: " + text);
  return CJSONPtr(tree);
}
