// The head controller's reports (layoutChange, all_layouts) and the outside
// "systemPipInfo" come over the bus. Whatever they hold, the model keeps only
// heads of this frame, every PiP keeps its layout and hardware numbers in
// step, and the layout tables stay each other's inverse.
//
// Input: one JSON object; its "layoutChange", "all_layouts" and
// "systemPipInfo" members go to their handlers in that order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"
#include "zorvixrouter/multiviewer/MvNames.h"

using namespace zorvix;
using namespace zorvix::multiviewer;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CJSONPtr body(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  MultiviewerParts parts;
  parts.slotCount = 9;
  Multiviewer mv{parts};
  mv.processLayoutChange(cJSON_GetObjectItemCaseSensitive(body.get(), "layoutChange"));
  mv.setLayoutList(cJSON_GetObjectItemCaseSensitive(body.get(), "all_layouts"));
  mv.handleSystemPipInfo(cJSON_GetObjectItemCaseSensitive(body.get(), "systemPipInfo"));
  mv.resendSysPipHeadLayouts();
  mv.flushQueues();
  check(mv.mvHeads.size() <= mv.lastLayoutInfo.size());
  for (const auto& [head, text] : mv.lastLayoutInfo) {
    int slot = 0, number = 0;
    check(parseHeadId(head, slot, number) && slot >= 1 && slot <= 9 && number >= 1 && number <= 3);
  }
  for (const auto& [head, info] : mv.mvHeads) {
    check(info.pips.size() == info.layoutToHw.size());
    for (const auto& [l, pip] : info.pips) check(info.layoutToHw.at(l) == pip.hwPip);
  }
  for (const auto& [name, id] : mv.layoutIds) check(mv.layoutNames.count(id) == 1);
  for (const auto& [id, info] : mv.sysPipDefaults) check(info.sysPipId == id && info.mode >= -1 && info.mode <= 3);
  return 0;
}
