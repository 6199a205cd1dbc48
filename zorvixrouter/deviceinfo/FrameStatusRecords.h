#pragma once
// The frame's own parts as the description lists them: its USB port, power
// supply positions, fans and alarm entries.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

namespace zorvix::deviceinfo {

class USB {
 public:
  virtual ~USB() = default;
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"state", "type"}

  uint32_t type = 0;
  uint32_t state = 0;
};

class PSU {
 public:
  virtual ~PSU() = default;
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"state"}

  int32_t state = 0;  // 1: supply present
};

class Fan {
 public:
  virtual ~Fan() = default;
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"name", "state", "fasterThanMinSpeed"}

  std::string name;
  int32_t state = 0;               // fan present
  int32_t fasterThanMinSpeed = 0;  // 1 when above its minimum speed
};

class Alarm {
 public:
  Alarm() = default;
  Alarm(uint32_t alarmType, uint32_t alarmState, uint32_t notify) : type(alarmType), state(alarmState), hwnotify(notify) {}
  virtual ~Alarm() = default;
  virtual int loadFromJSON(const cJSON* item);
  virtual cJSON* toJSON() const;  // {"type", "state", "hwnotify"}

  uint32_t type = 0;      // index into the alarm names
  uint32_t state = 0;     // 0 OK, 2 not applicable, 4 fault, 8 warning
  uint32_t hwnotify = 0;  // the user interface's setting, kept as given
};

// The name of an alarm type: "None", "Primary Power", ... "FAN 6"; "None"
// for a type outside the table.
std::string getAlarmName(uint32_t type);

}  // namespace zorvix::deviceinfo
