// Layout texts through the layout upgrade: nothing to write from a text that
// does not parse as an object; what is written parses, and the upgrade
// settles (a layout upgraded twice has nothing more to change).
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "multiviewer/tools/LayoutUpgrade.h"

namespace {

using zorvix::mvtools::LayoutUpgrade;
using zorvix::mvtools::upgradeLayoutText;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const LayoutUpgrade first = upgradeLayoutText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (first.status != LayoutUpgrade::kChanged) {
    check(first.text.empty());
    return 0;
  }
  cJSON* written = cJSON_Parse(first.text.c_str());
  check(cJSON_IsObject(written));
  // A layout comes out marked, or with both scalers (the scaler upgrade adds
  // the mark only where it added a scaler).
  const bool upgraded = cJSON_GetObjectItemCaseSensitive(written, "use1v2PipNums") != nullptr ||
                        (cJSON_GetObjectItemCaseSensitive(written, "scalerA") != nullptr &&
                         cJSON_GetObjectItemCaseSensitive(written, "scalerB") != nullptr);
  cJSON_Delete(written);
  check(upgraded);
  // A number type becomes its own text in the first run and the type its
  // label's text asks for in the second; then nothing more changes.
  const LayoutUpgrade second = upgradeLayoutText(first.text);
  const LayoutUpgrade third = upgradeLayoutText(second.status == LayoutUpgrade::kChanged ? second.text : first.text);
  check(third.status == LayoutUpgrade::kUnchanged);
  return 0;
}
