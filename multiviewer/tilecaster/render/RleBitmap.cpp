/*
 * Builds overlay rasters as maps of one 32-bit value per cell, turns them into run-length streams
 * and packs those for transfer. A map is initialised first, then drawn into, then encoded; drawing
 * also raises the map's run estimate, which the encoder uses only to reserve memory. Run, meter
 * and marker words are laid out in 20 bits, which is what the packing step keeps of each word.
 * Unpacking reverses the packing, and extraction applies a stream to a pixel array.
 */
#include "multiviewer/tilecaster/render/RleBitmap.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/Log.h"

namespace mvrender {

namespace {

// The sums are formed in 64 bits so that a large x + w cannot overflow and pass the test. A zero
// width or height passes and then draws nothing.
bool inside(const mv_index_map& m, int x, int y, int w, int h) {
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && static_cast<int64_t>(x) + w <= m.width &&
         static_cast<int64_t>(y) + h <= m.height;
}

void emit(std::vector<uint32_t>* out, uint32_t n, uint32_t v) {
  // A count of 0 arrives when the previous run was cut at exactly max_run; an empty run word would
  // only lengthen the stream.
  if (n == 0) return;
  if (v & 0x80000000u) {
    uint32_t words[2];
    meter_run_words(v, words);
    out->push_back(n << 10 | kMeterRunIndex);
    out->insert(out->end(), words, words + 2);
    return;
  }
  out->push_back(n << 10 | (v & 0x3FF));
}

size_t padTo1024(size_t n) { return (n + 1023) / 1024 * 1024; }

}  // namespace

// The 11-bit channel is split: its top three bits go to bits 10..12, its low eight to bits 0..7.
// Channel 0x123 gives 0x40523; level 5, hi 2, lo 3 give 0x41443.
void meter_run_words(uint32_t code, uint32_t words[2]) {
  const MeterFields f = meter_code_split(code);
  words[0] = 0x40100u | static_cast<uint32_t>((f.channel >> 8) & 7) << 10 | static_cast<uint32_t>(f.channel & 0xFF);
  words[1] = 0x40000u | static_cast<uint32_t>(f.level) << 10 | static_cast<uint32_t>(f.hi) << 5 |
             static_cast<uint32_t>(f.lo);
}

void index_map_init(mv_index_map* map, int width, int height, uint32_t fill) {
  map->width = std::max(width, 0);
  map->height = std::max(height, 0);
  map->values.assign(static_cast<size_t>(map->width) * static_cast<size_t>(map->height), fill);
  map->run_estimate = 0;
}

void fill_rect(mv_index_map* map, int x, int y, int width, int height, uint32_t value) {
  if (!inside(*map, x, y, width, height)) return;
  for (int r = y; r < y + height; ++r)
    std::fill_n(map->values.begin() + static_cast<ptrdiff_t>(r) * map->width + x, width, value);
  map->run_estimate += static_cast<uint32_t>(height);
}

void frame_rect(mv_index_map* map, int x, int y, int width, int height, int line, uint32_t value) {
  if (!inside(*map, x, y, width, height) || line <= 0) return;
  // Limiting both thicknesses to the rectangle keeps the side fills within its columns. When line
  // exceeds half the height, the two bands meet and the frame is solid.
  const int band = std::min(line, height);
  const int side = std::min(line, width);
  for (int r = y; r < y + height; ++r) {
    uint32_t* row = &map->values[static_cast<size_t>(r) * map->width + x];
    if (r < y + band || r >= y + height - band) {
      std::fill_n(row, width, value);
    } else {
      std::fill_n(row, side, value);
      std::fill_n(row + width - side, side, value);
    }
  }
  map->run_estimate += static_cast<uint32_t>(height);
}

// Bit 31 is what emit tests to tell a meter code from a plain index. Fields are masked, not
// clamped, so level 256 wraps to 0.
uint32_t meter_code(int channel, int level, int hi, int lo) {
  return 0x80000000u | static_cast<uint32_t>(channel & 0x7FF) << 18 | static_cast<uint32_t>(level & 0xFF) << 10 |
         static_cast<uint32_t>(hi & 0x1F) << 5 | static_cast<uint32_t>(lo & 0x1F);
}

MeterFields meter_code_split(uint32_t code) {
  return {static_cast<int>(code >> 18 & 0x7FF), static_cast<int>(code >> 10 & 0xFF), static_cast<int>(code >> 5 & 0x1F),
          static_cast<int>(code & 0x1F)};
}

std::vector<uint32_t> getRLEBitmap(const mv_index_map& map, int max_run) {
  std::vector<uint32_t> out;
  // Must come before the division below, which a max_run of 0 would break; 1023 is the longest run
  // ten bits can hold.
  max_run = std::clamp(max_run, 1, 1023);
  out.reserve(map.run_estimate + map.values.size() / static_cast<size_t>(max_run) + 1);
  if (!map.values.empty()) {
    uint32_t d = map.values.front();
    uint32_t n = 0;
    for (const uint32_t e : map.values) {
      // The map is scanned as one flat sequence, so a run may continue across row ends. With
      // max_run 2, the values 5 5 5 7 give runs of 2, 1 and 1, that is the words 2053, 1029 and
      // 1031.
      if (e != d) {
        emit(&out, n, d);
        n = 1;
      } else if (++n == static_cast<uint32_t>(max_run)) {
        emit(&out, n, d);
        n = 0;
      }
      d = e;
    }
    emit(&out, n, d);
  }
  out.push_back(kRleEndMarker);
  const size_t padding = padTo1024(out.size()) - out.size();
  if (zorvix::verbose()) {
    std::printf("%s - %s - Line %d: resize_buffer - old=%u, new=%u\n", "RLEBitmap", "getRLEBitmap", __LINE__,
                map.run_estimate, static_cast<unsigned>(padding));
  }
  out.resize(out.size() + padding, 0);
  return out;
}

std::vector<uint32_t> rle_extract(const std::vector<uint32_t>& pixels, const std::vector<uint32_t>& stream,
                                  uint32_t index) {
  std::vector<uint32_t> out;
  out.reserve(1024);
  size_t at = 0;
  for (const uint32_t w : stream) {
    // When the runs cover all pixels, stopping here keeps the end marker from being taken as a
    // run.
    if (at >= pixels.size()) break;
    const size_t run = std::min<size_t>(w >> 10 & 0x3FF, pixels.size() - at);
    if ((w & 0x3FF) == index) out.insert(out.end(), pixels.begin() + static_cast<ptrdiff_t>(at),
                                          pixels.begin() + static_cast<ptrdiff_t>(at + run));
    at += run;
  }
  return out;
}

std::vector<uint32_t> pack20(const uint32_t* entries, size_t n) {
  std::vector<uint32_t> out;
  const size_t groups = (n + 2) / 3;
  out.reserve(padTo1024(groups * 2));
  for (size_t g = 0; g < groups; ++g) {
    // Entries missing from the last group stay 0. The entries 1, 0x401, 2 become 0x100001 and
    // 0x801; each word uses its low 30 bits.
    uint32_t e[3] = {0, 0, 0};
    for (size_t i = 0; i < 3 && g * 3 + i < n; ++i) e[i] = entries[g * 3 + i] & 0xFFFFF;
    out.push_back(e[0] | (e[1] & 0x3FF) << 20);
    out.push_back(e[1] >> 10 | e[2] << 10);
  }
  out.resize(padTo1024(out.size()), 0);
  return out;
}

std::vector<uint32_t> unpack20(const std::vector<uint32_t>& words, size_t n) {
  std::vector<uint32_t> out;
  out.reserve(n);
  // Padding looks the same as entries of 0, so only n tells where the data ends. Too few words
  // give a shorter result.
  for (size_t g = 0; out.size() < n && g * 2 + 1 < words.size(); ++g) {
    const uint32_t a = words[g * 2], b = words[g * 2 + 1];
    const uint32_t e[3] = {a & 0xFFFFF, (a >> 20) | (b & 0x3FF) << 10, b >> 10 & 0xFFFFF};
    for (size_t i = 0; i < 3 && out.size() < n; ++i) out.push_back(e[i]);
  }
  return out;
}

void resize_buffer(std::vector<uint32_t>* buffer, size_t count) {
  if (count == 0) {
    std::printf("%s - %s - line %i: attempt to resize to 0. buffer unchanged.\n", "mv_util", "resize_buffer",
                __LINE__);
    return;
  }
  buffer->resize(count);
}

std::string time_of_day_text() {
  timespec now{};
  // The real-time clock can be stepped, so differences between two of these texts are not reliable
  // durations.
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm {};
  localtime_r(&now.tv_sec, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 1000000);
  return text;
}

}  // namespace mvrender
