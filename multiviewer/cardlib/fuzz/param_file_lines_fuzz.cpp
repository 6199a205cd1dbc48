// The parameter file is read back at every start: whatever a damaged or
// hand-edited file holds, each line is applied or logged and skipped.
#include <cstdint>
#include <cstring>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"

namespace {

int gList[3];

void setUp() {
  log_open("fuzz", 0, 0, 0);
  param_set_current_slot(1);
  param_register(1, "i");
  param_register_str(1, "s");
  param_register_bytes(1, "b");
  param_register_int_text(1, "t");
  param_set_volatile(param_register(1, "v"));
  param_register_const(1, 2);
  param_set_int_list(param_register(1, "l"), gList, 3);
  param_register_alias(param_find("s"), "al");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (setUp(), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    parse_only_persistent(line.c_str());
    start = end + 1;
  }
  param_save_cancel();
  return 0;
}
