#pragma once
// One reference (sync) input of the frame: its lock state and format as the
// frame-control interface reports them, and a summary of its error counts.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace zorvix::deviceinfo {

class Sync {
 public:
  virtual ~Sync() = default;

  // Reads "state" and "format"; the error text and counts are live.
  virtual int loadFromJSON(const cJSON* item);
  // {"state", "format", "error"}
  virtual cJSON* toJSON() const;

  // Stores the counts and makes the error text name those that moved to a
  // non-zero value since the previous call ("Format | Lines | Pixels", or
  // "None"). True when the text or a count changed.
  bool updateErrors(int32_t formatErrors, int32_t lineErrors, int32_t pixelErrors);

  uint32_t state = 0;
  uint32_t format = 0;
  std::string error = "None";
  int32_t formatErrors = 0;
  int32_t lineErrors = 0;
  int32_t pixelErrors = 0;
};

}  // namespace zorvix::deviceinfo
