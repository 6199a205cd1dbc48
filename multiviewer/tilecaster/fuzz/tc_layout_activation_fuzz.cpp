// Layout text from the web application, built for a head and activated on
// it, into a recording link: whatever the layout holds, the build places it
// within the head's DDR segments or refuses it, and no DDR rectangle the
// activation writes reaches past the segment it starts in.
#include <cstdint>
#include <cstdlib>

#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/testing/RecordingLink.h"
#include "multiviewer/tilecaster/LayoutActivation.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/render/DdrMap.h"
#include "multiviewer/tilecaster/render/TextRender.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}


// The layout segments (0, 2 and 4): a window's words stay in the segment of
// its first word.
void checkWindows(const zorvix::cardtest::RecordingLink& link) {
  for (const auto& t : link.transfers) {
    if (!t.write || t.blk != 5 || t.addr != 780 || t.words.size() != 4) continue;
    const uint64_t byte = uint64_t(t.words[0]) * 4;
    const uint64_t segment = byte / mvrender::kDdrSegmentSize;
    if (segment != 0 && segment != 2 && segment != 4) continue;
    const uint64_t words = uint64_t(t.words[2] & 0xFFFF) * (t.words[2] >> 16);
    check(byte % mvrender::kDdrSegmentSize + words * 4 <= mvrender::kDdrSegmentSize);
  }
}

}  // namespace

// Every valid input renders and writes a whole raster; the sanitizer build
// does that about forty times slower.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 100;
#else
extern "C" const int zorvixFuzzReplayRounds = 2000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tilecaster;
  static zorvix::cardtest::RecordingLink* link = [] {
    log_open("fuzz", 0, 0, 0);
    mvrender::ddr_map_init();
    mvrender::render_init();
    auto* recorder = new zorvix::cardtest::RecordingLink();
    recorder->lean = true;
    recorder->skipPauses();
    return recorder;
  }();
  mvc().bus.state = 2;
  mvc().mvl[0].present = 1;
  mvc().mvl[0].used_as_source = true;
  mvc().mvg.applied.border_overlap = data && size ? data[0] & 1 : 0;
  mvc().mvg.applied.border_width = 4;
  link->script(1, 0, 5, 783, {0x410});
  cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (!root) return 0;
  std::unique_ptr<mvrender::mv_layout> layout = build_head_layout(0, root);
  cJSON_Delete(root);
  if (layout) {
    for (const int segment : {0, 2, 4}) check(mvrender::ddr_segment_table()[segment].used <= mvrender::kDdrSegmentSize);
    mvc().mvl[0].pending = std::move(layout);
    mvc().mvl[0].requested_layout = "fuzz.lay";
    mvc().mvl[0].activate = 1;
    check(testAndActivateLayout(0, 1) == 1);
    checkWindows(*link);
  }
  link->transfers.clear();
  link->regs.clear();
  mvc().mvl[0].active.reset();
  return 0;
}
