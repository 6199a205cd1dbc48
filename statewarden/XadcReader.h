#pragma once
// The Zynq XADC's register file: sixteen channel results as hexadecimal
// texts at fixed offsets of its first 264 bytes. Channel 0 is the first power
// supply, channel 8 the second, channel 13 the backup battery.
#include <array>
#include <cstddef>
#include <string>

namespace statewarden {

constexpr const char* kXadcRegistersPath = "/sys/devices/amba.1/f8007100.xadc/registers";

// 12-bit results (register value >> 4), smoothed as readXadc describes.
using XadcChannels = std::array<int, 16>;

class XadcReader {
 public:
  static constexpr size_t kTextSize = 264;
  static constexpr int kBatteryChannel = 13;

  // One reading into `channels`, which holds the previous one. Channel i is
  // the text at offset 131 + 8 * i (channel 13 at offset 27 when
  // `alternative13` is set). Channel 13, and every channel of the first
  // reading, takes the new value; the others move a quarter of the way:
  // (3 * previous + new) / 4. False, with `channels` unchanged, when the file
  // cannot be opened ("open xadc" through perror) or holds fewer than 264
  // bytes ("xadc read too small" on stderr).
  bool read(XadcChannels& channels, bool alternative13);

  // The same from text already read (at least kTextSize bytes are needed).
  bool parse(const char* text, size_t length, XadcChannels& channels, bool alternative13);

 private:
  bool firstReading_ = true;
};

}  // namespace statewarden
