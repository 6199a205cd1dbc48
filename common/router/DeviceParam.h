#pragma once
// Parameters of a SET on a device path ("device.<uniqueID>"): the "param"
// object names parameters of the device and gives their new values as texts.
// A `DeviceParamList` groups them by device and keeps the completion state
// that lets the route controller match many devices' answers to one take.
//
// Matching is one-way: a parameter given as the argument of `matches` with
// the device "tieline" matches the same parameter on any device, because the
// tie-line service answers for the devices behind it.
#include <cjson/cJSON.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class DeviceID : public AbstractJSONBackedData {
 public:
  DeviceID() = default;
  DeviceID(const std::string& id) : id(id) {}  // NOLINT: a device id is a text
  DeviceID(const char* id) : id(id ? id : "") {}  // NOLINT
  ~DeviceID() override = default;

  // A JSON text; -1 for anything else.
  int loadFromJSON(const cJSON* json) override;
  cJSON* toJSON() const override;

  bool operator==(const DeviceID& o) const { return id == o.id; }
  bool operator!=(const DeviceID& o) const { return id != o.id; }

  std::string id;
};

class ParamOID : public AbstractJSONBackedData {
 public:
  static constexpr const char* kTieline = "tieline";

  // Empty until a device and a name are set.
  ParamOID() = default;
  // "<device>.<name>"; throws std::runtime_error
  // "ParamOID invalid constructor string: <text>" when there is no dot.
  explicit ParamOID(const std::string& dotted);
  // A device and a parameter name (the object name stays empty).
  ParamOID(const std::string& device, const std::string& name);
  ~ParamOID() override = default;

  // A JSON text holding a dot; -1 and no change otherwise.
  int loadFromJSON(const cJSON* json) override;
  // 0 when empty, else "<device>.<name>".
  cJSON* toJSON() const override;
  std::string toString() const override;

  // Same name, and the same device or `other` on "tieline". Not symmetric.
  bool matches(const ParamOID& other) const;

  DeviceID device;
  std::string name;        // everything after the first dot
  std::string objectName;  // next-to-last component of the name, or the name
  bool empty = true;

 private:
  void assign(const std::string& dotted, size_t dot);
};

class ParamStringValue : public AbstractJSONBackedData {
 public:
  ParamStringValue() = default;
  explicit ParamStringValue(const std::string& value) : value(value), empty(value.empty()) {}
  ~ParamStringValue() override = default;

  // A JSON text gives the value; any other kind makes the value empty (0).
  int loadFromJSON(const cJSON* json) override;
  // 0 when empty, else the text.
  cJSON* toJSON() const override;
  std::string toString() const override { return value; }

  std::string value;
  bool empty = true;
};

class DeviceParam : public AbstractJSONBackedData {
 public:
  DeviceParam(const ParamOID& oid, const ParamStringValue& value) : oid(oid), value(value) {}
  DeviceParam(const DeviceParam&) = default;
  DeviceParam& operator=(const DeviceParam&) = default;
  ~DeviceParam() override = default;

  // A member of a "param" object: its key is the name, its value the value.
  int loadFromJSON(const cJSON* json) override;
  // {name: value text, or 0 when empty}; the device is not written.
  cJSON* toJSON() const override;
  std::string toString() const override;

  // The oids match (with other's oid as the argument) and the values are equal.
  bool matches(const DeviceParam& other) const;

  ParamOID oid;
  ParamStringValue value;
  int32_t kind = 3;  // carried for the users of the list; not read here
  int status = 200;
  bool pending = false;
  bool complete = false;
};

class DeviceParamList {
 public:
  using Params = std::vector<DeviceParam>;
  using Group = std::pair<std::string, Params>;

  DeviceParamList() = default;
  // Parses the body's "param" object for the device.
  DeviceParamList(const std::string& deviceId, const cJSON* body, int sequence = 0);
  DeviceParamList(const DeviceParamList&) = delete;
  DeviceParamList& operator=(const DeviceParamList&) = delete;
  virtual ~DeviceParamList() = default;

  void parseParams(const std::string& deviceId, const cJSON* body);
  // With sequence 0 a parameter that matches one already in the device's
  // group re-opens it (not complete) instead of being stored twice.
  void add(const std::string& deviceId, const DeviceParam& param);
  // A copy of the device's parameters; false when it has no group.
  bool find(const std::string& deviceId, Params& out) const;
  // {name: value, ...} of the device's parameters, or of every group when
  // `deviceId` is empty (a name in several groups is written several times).
  cJSON* toJSON(const std::string& deviceId) const;

  size_t size() const;
  int countPending() const;
  int countIncomplete() const;
  // Completes every incomplete parameter of the group matching `param`.
  bool markComplete(const std::string& deviceId, const DeviceParam& param);
  // Completes what the answer list matches, with its status; returns
  // countIncomplete().
  int markCompleteFrom(const DeviceParamList& answer);
  // Appends the other list's groups and parameters; returns 0.
  int merge(const DeviceParamList& other);

  std::vector<Group> groups() const;

  bool hasInvalid = false;
  int status = 200;
  int sequence = 0;

 private:
  Group* findGroup(const std::string& deviceId);
  const Group* findGroup(const std::string& deviceId) const;
  int countIncompleteLocked() const;

  // Positions of each group's parameters by name and value (parallel to
  // groups_), so that a salvo of a thousand pairs is not matched pair by pair
  // against all the others.
  using Positions = std::unordered_map<std::string, std::vector<size_t>>;
  static std::string matchKey(const DeviceParam& param);
  void indexAppended(size_t group, size_t from);

  std::vector<Group> groups_;
  std::vector<Positions> positions_;
  mutable std::mutex mutex_;
};
