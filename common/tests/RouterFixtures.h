#pragma once
// Golden JSON of the router types, written by hand, one document per file
// under common/tests/fixtures/router/.
#include <fstream>
#include <sstream>
#include <string>

#include "common/util/Utilities.h"

inline std::string routerFixture(const std::string& name) {
  std::ifstream in(std::string(ZORVIX_SOURCE_DIR) + "/common/tests/fixtures/router/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The unformatted print of a tree owned by the caller.
inline std::string printed(cJSON* tree) { return jsonToString(CJSONPtr(tree)); }
