// Labels and salvo requests arrive from the bus and from protocol peers:
// whatever they hold must read without crashing, and what reads must write
// itself back in the same form.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/router/Label.h"
#include "common/router/SalvoOperation.h"
#include "common/util/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr json(cJSON_Parse(text.c_str()));
  if (!json) return 0;

  Label label;
  if (label.fromJSON(json.get()) == 0) {
    CJSONPtr out(label.toJSON());
    Label again;
    if (again.fromJSON(out.get()) != 0 || again != label) __builtin_trap();
  }
  SalvoOperation op;
  op.fromJSON(json.get());
  CJSONPtr out(op.toJSON());
  SalvoOperation again;
  again.fromJSON(out.get());
  if (again.salvos != op.salvos || again.hasUserID != op.hasUserID || again.userID != op.userID) {
    __builtin_trap();
  }
  return 0;
}
