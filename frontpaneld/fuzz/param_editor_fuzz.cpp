// Editors built from any descriptor and driven by any button batches: no
// crash, and nothing written outside the LCD's two lines of 16 columns.
//
// Input: a descriptor (JSON), a NUL byte, then button bytes: bits 0-2 the
// button, bits 4-5 the kind; 0xFF ends a batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Utilities.h"
#include "frontpaneld/editors/ParamEditorFactory.h"
#include "platform/Log.h"

namespace {

class CheckedLcd : public zorvix::frontpanel::LcdOutput {
 public:
  void lcdWriteLine(int row, const std::string&) override {
    if (row != 0 && row != 1) std::abort();
  }
  void lcdPutChar(int row, int column, char) override {
    if ((row != 0 && row != 1) || column < 0 || column > 15) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvix::setLogSink([](int, const std::string&) {});
  using namespace zorvix::frontpanel;
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t descriptorSize = end ? static_cast<size_t>(end - data) : size;
  CJSONPtr json(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), descriptorSize));
  QLPParam param;
  if (!json || param.loadFromJSON(json.get()) != 0) return 0;
  CheckedLcd lcd;
  auto editor = createEditor(param, lcd);
  if (!editor) return 0;
  editor->start();
  std::vector<ButtonEvent> batch;
  for (size_t i = descriptorSize + 1; i < size; ++i) {
    if (data[i] == 0xFF) {
      editor->handleButtons(batch, 20);
      batch.clear();
      continue;
    }
    batch.push_back({(data[i] >> 4) & 3, data[i] & 7});
    if (data[i] & 0x80) editor->refresh();
    if (editor->cursorColumn() < 0 || editor->cursorColumn() > 15) std::abort();
  }
  editor->handleButtons(batch, 20);
  editor->formatValue(false);
  return 0;
}
