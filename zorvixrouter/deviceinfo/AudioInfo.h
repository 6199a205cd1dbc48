#pragma once
// The audio size setting of one AUX card position ("slot2.AUXA"): a
// non-zero iosize selects the larger MADI size (64 channels instead of 56).
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zorvix::deviceinfo {

class AudioInfo {
 public:
  AudioInfo() = default;
  // configsfp "None".
  AudioInfo(std::string entryId, int32_t size) : id(std::move(entryId)), iosize(size), configsfp("None") {}
  virtual ~AudioInfo() = default;

  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"id", "iosize", "configsfp"}

  bool setConfig(const std::string& value);
  // The board's size bit: 0 for iosize 0, else 0x2000 for AUXA, 0x1000 for AUXB.
  uint32_t getAudioSizeFlag() const;

  std::string id;
  int32_t iosize = 0;
  std::string configsfp;
};

}  // namespace zorvix::deviceinfo
