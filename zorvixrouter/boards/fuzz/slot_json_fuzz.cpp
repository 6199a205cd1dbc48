// Slot and port records are read from the device description file, which a
// user may have edited or a power cut may have damaged. Loading may keep or
// drop members but must not crash, and what loads must write back to JSON
// that loads to the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/ZorvixSlot.h"

using namespace zorvix::boards;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr tree(cJSON_ParseWithLength(text.data(), text.size()));
  if (!tree) return 0;

  ZorvixSlot slot("slot1");
  if (slot.loadFromJSON(tree.get()) == 0) {
    const std::string first = jsonToString(CJSONPtr(slot.toJSON()));
    ZorvixSlot copy;
    CJSONPtr back = parseCJSONPtr(first);
    if (copy.loadFromJSON(back.get()) != 0) std::abort();
    if (jsonToString(CJSONPtr(copy.toJSON())) != first) std::abort();
    // Exercise the by-name operations on whatever ports the file named.
    std::vector<std::string> names;
    for (const auto* list : {&slot.ports, &slot.auxPorts}) {
      for (const auto& port : *list) names.push_back(port.id);
    }
    for (const auto& name : names) {
      for (const char* channel : {"ch1", "ch2", "ch7", "ch8", "ch64"}) {
        slot.getPortChannelPairWord(name, channel);
        slot.getPortToneWord(name, channel);
        slot.setPortChannelParam(name, channel, "sum", 1);
      }
      slot.getPortTpgWord(name, "tpg_color");
      slot.getPortTpgWord(name, "tpg_option");
      slot.updateTimingReading(name, "timing_line", 1000);
    }
    CJSONPtr summary(slot.portsToJSON(-1, -1));
  }
  ZorvixPort port;
  port.loadFromJSON(tree.get());
  CJSONPtr written(port.toJSON());
  return 0;
}
