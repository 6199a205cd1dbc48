// Menu files from disk: any text either loads into configurations that write
// back to a file which reads again to the same text, or fails with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontpaneld/menu/MenuStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvix::frontpanel;
  MenuStructure structure;
  std::string reason;
  if (!readMenuStructure(std::string(reinterpret_cast<const char*>(data), size), structure, reason)) {
    if (reason.empty() || !structure.configurations().empty()) std::abort();
    return 0;
  }
  const std::string written = writeMenuStructure(structure);
  MenuStructure again;
  if (!readMenuStructure(written, again, reason) || writeMenuStructure(again) != written) std::abort();
  for (const auto& [name, root] : structure.configurations()) {
    root->getVisibleChildren();
    root->label();
  }
  return 0;
}
