#pragma once
// cJSON trees owned by tests.
#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace mvrender::testing {

struct JsonFree {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

inline Json parseJson(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

}  // namespace mvrender::testing
