#pragma once
// One video format: its name and line structure (samples per line, lines,
// interlaced or not).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zorvix::deviceinfo {

class VideoFormatInfo {
 public:
  VideoFormatInfo() = default;
  VideoFormatInfo(std::string formatName, int32_t pixelCount, int32_t lineCount, bool interlaced)
      : name(std::move(formatName)), pixels(pixelCount), lines(lineCount), interlace(interlaced) {}
  virtual ~VideoFormatInfo() = default;

  // "interlace" is set only by the number 1.
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"name", "pixels", "lines", "interlace": 1 | 0}

  std::string name;
  int32_t pixels = 0;
  int32_t lines = 0;
  bool interlace = false;
};

}  // namespace zorvix::deviceinfo
