#pragma once
// Base of every object that is stored or exchanged as JSON. A subclass reads
// itself from a cJSON tree (0 on success, -1 on failure, leaving itself as it
// was where it can) and writes itself as a new tree owned by the caller.
#include <cjson/cJSON.h>

#include <string>

class AbstractJSONBackedData {
 public:
  AbstractJSONBackedData() = default;
  AbstractJSONBackedData(const AbstractJSONBackedData&) = default;
  AbstractJSONBackedData& operator=(const AbstractJSONBackedData&) = default;
  virtual ~AbstractJSONBackedData() = default;

  virtual int loadFromJSON(const cJSON* json) = 0;
  // A new tree owned by the caller; null on failure.
  virtual cJSON* toJSON() const = 0;
  // Returns the object to its empty state; nothing to do in the base.
  virtual void reset() {}
  virtual std::string toString() const { return std::string(); }

  bool isValid() const { return valid; }
  void setValid(bool v) { valid = v; }

  // Readers for loadFromJSON. Each looks `key` up in `object` (keys are case
  // sensitive); a null object or a missing member gives false and leaves
  // `out` unchanged.
  // true only for a string member, which is copied.
  static bool getStringItem(const cJSON* object, const char* key, std::string& out);
  // The member's integer value whatever its type: 1 or 0 for a boolean, 0
  // for any other non-number.
  static bool getIntItem(const cJSON* object, const char* key, int& out);
  // As getIntItem, narrowed to 8 bits.
  static bool getCharItem(const cJSON* object, const char* key, char& out);
  // true for any member; the value is true only for JSON true.
  static bool getBoolItem(const cJSON* object, const char* key, bool& out);
  // A number gives (value != 0), a boolean its value; any other type gives
  // false and leaves `out` unchanged.
  static bool getBoolOrNumberItem(const cJSON* object, const char* key, bool& out);

 protected:
  bool valid = false;
};
