/*
 * Turns the "param" object of a request body into parameters grouped by device and tracks which of
 * them are still unanswered. parseParams passes each member to add, and answers come in as another
 * list through markCompleteFrom or singly through markComplete. groups_ and positions_ run in
 * parallel, so an appended parameter must reach both under mutex_. The mutex is not recursive:
 * findGroup, indexAppended and countIncompleteLocked take no lock and rely on the caller holding
 * it.
 */
#include "common/router/DeviceParam.h"

#include <stdexcept>

#include "common/util/Utilities.h"

// ---- DeviceID --------------------------------------------------------------

int DeviceID::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsString(json)) return -1;
  id = json->valuestring;
  return 0;
}

cJSON* DeviceID::toJSON() const { return cJSON_CreateString(id.c_str()); }

// ---- ParamOID --------------------------------------------------------------

ParamOID::ParamOID(const std::string& dotted) {
  const size_t dot = dotted.find('.');
  if (dot == std::string::npos) throw std::runtime_error("ParamOID invalid constructor string: " + dotted);
  assign(dotted, dot);
}

// The device is taken as given, dots included. ParamOID("a.b", "c") has the device "a.b", yet its
// text "a.b.c" parsed again gives the device "a" and the name "b.c".
ParamOID::ParamOID(const std::string& dev, const std::string& paramName)
    : device(dev), name(paramName), empty(false) {}

// Splits at the given dot, the first one in both callers. "dev1.video.out.gain" gives the device
// "dev1", the name "video.out.gain" and the object name "out"; "dev1.gain" has a one-part name, so
// the object name is "gain" too.
void ParamOID::assign(const std::string& dotted, size_t dot) {
  device.id = dotted.substr(0, dot);
  name = dotted.substr(dot + 1);
  const std::vector<std::string> parts = splitString(name, '.');
  objectName = parts.size() == 1 ? name : parts[parts.size() - 2];
  empty = false;
}

int ParamOID::loadFromJSON(const cJSON* json) {
  if (!cJSON_IsString(json)) return -1;
  const std::string text = json->valuestring;
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return -1;
  assign(text, dot);
  return 0;
}

cJSON* ParamOID::toJSON() const {
  if (empty) return cJSON_CreateNumber(0);
  return cJSON_CreateString(toString().c_str());
}

std::string ParamOID::toString() const { return device.id + "." + name; }

bool ParamOID::matches(const ParamOID& other) const {
  return name == other.name && (device == other.device || other.device.id == kTieline);
}

// ---- ParamStringValue ------------------------------------------------------

int ParamStringValue::loadFromJSON(const cJSON* json) {
  if (!json) return -1;
  if (cJSON_IsString(json)) {
    value = json->valuestring;
    // An empty text counts as empty, so toJSON writes it back as 0 and not as "".
    empty = value.empty();
  } else {
    empty = true;
  }
  return 0;
}

cJSON* ParamStringValue::toJSON() const {
  return empty ? cJSON_CreateNumber(0) : cJSON_CreateString(value.c_str());
}

// ---- DeviceParam -----------------------------------------------------------

int DeviceParam::loadFromJSON(const cJSON* json) {
  if (!json) return -1;
  // The key is read from the item itself, so json must be the member and not the object around it.
  // An item without a key gives an empty name, and the device stays as it was.
  oid.name = json->string ? json->string : "";
  value.loadFromJSON(json);
  return 0;
}

cJSON* DeviceParam::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddItemToObject(object, oid.name.c_str(), value.toJSON());
  return object;
}

std::string DeviceParam::toString() const {
  return "oid:" + oid.device.id + "." + oid.name + ", value:" + value.value +
         ", complete:" + (complete ? "1" : "0");
}

bool DeviceParam::matches(const DeviceParam& other) const {
  return oid.matches(other.oid) && value.value == other.value.value;
}

// ---- DeviceParamList -------------------------------------------------------

DeviceParamList::DeviceParamList(const std::string& deviceId, const cJSON* body, int seq)
    : sequence(seq) {
  parseParams(deviceId, body);
}

void DeviceParamList::parseParams(const std::string& deviceId, const cJSON* body) {
  const cJSON* params = cJSON_GetObjectItemCaseSensitive(body, "param");
  // A body without a "param" object adds nothing and reports no error.
  if (!cJSON_IsObject(params)) return;
  const cJSON* member = nullptr;
  cJSON_ArrayForEach(member, params) {
    DeviceParam param(ParamOID(deviceId, member->string ? member->string : ""), ParamStringValue());
    param.value.loadFromJSON(member);
    // The flag latches: one "invalid" text raises it and later members do not lower it. The
    // parameter is stored all the same.
    if (!hasInvalid && !param.value.empty && param.value.value == "invalid") hasInvalid = true;
    add(deviceId, param);
  }
}

DeviceParamList::Group* DeviceParamList::findGroup(const std::string& deviceId) {
  for (auto& group : groups_) {
    if (group.first == deviceId) return &group;
  }
  return nullptr;
}

const DeviceParamList::Group* DeviceParamList::findGroup(const std::string& deviceId) const {
  for (const auto& group : groups_) {
    if (group.first == deviceId) return &group;
  }
  return nullptr;
}

// Parameters that match have the same name and value.
std::string DeviceParamList::matchKey(const DeviceParam& param) {
  // The zero byte marks the boundary; without it the name "ab" with value "c" and the name "a"
  // with value "bc" would share the key "abc". The device is left out because a tieline argument
  // matches on any device, so a hit on the key must still be confirmed with matches().
  std::string key = param.oid.name;
  key += '\0';
  key += param.value.value;
  return key;
}

// Indexes the parameters from position `from` to the end. `from` must be the first one not yet
// indexed, or positions would be listed twice, and positions_ must already have its entry for the
// group. Since the key holds name and value, neither may change in a stored parameter.
void DeviceParamList::indexAppended(size_t group, size_t from) {
  const Params& params = groups_[group].second;
  for (size_t i = from; i < params.size(); ++i) positions_[group][matchKey(params[i])].push_back(i);
}

void DeviceParamList::add(const std::string& deviceId, const DeviceParam& param) {
  std::lock_guard<std::mutex> lock(mutex_);
  Group* group = findGroup(deviceId);
  if (!group) {
    groups_.emplace_back(deviceId, Params{param});
    positions_.emplace_back();
    indexAppended(groups_.size() - 1, 0);
    return;
  }
  // The two vectors are parallel, so the group's offset in groups_ is also its index in
  // positions_.
  const size_t at = static_cast<size_t>(group - groups_.data());
  // With sequence 0, adding gain=5 twice leaves one entry, while gain=6 has another key and is
  // appended beside it. With any other sequence the repeated gain=5 is stored as a second entry.
  if (sequence == 0) {
    bool matched = false;
    auto same = positions_[at].find(matchKey(param));
    if (same != positions_[at].end()) {
      for (size_t i : same->second) {
        DeviceParam& existing = group->second[i];
        if (existing.matches(param)) {
          existing.complete = false;
          matched = true;
        }
      }
    }
    if (matched) return;
  }
  group->second.push_back(param);
  indexAppended(at, group->second.size() - 1);
}

bool DeviceParamList::find(const std::string& deviceId, Params& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Group* group = findGroup(deviceId);
  // Without a group, out is left untouched.
  if (!group) return false;
  out = group->second;
  return true;
}

// The caller owns the returned tree and must free it with cJSON_Delete.
cJSON* DeviceParamList::toJSON(const std::string& deviceId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  cJSON* object = cJSON_CreateObject();
  for (const auto& group : groups_) {
    if (!deviceId.empty() && group.first != deviceId) continue;
    for (const auto& param : group.second) {
      cJSON_AddItemToObject(object, param.oid.name.c_str(), param.value.toJSON());
    }
  }
  return object;
}

size_t DeviceParamList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const auto& group : groups_) count += group.second.size();
  return count;
}

int DeviceParamList::countPending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const auto& group : groups_) {
    for (const auto& param : group.second) count += param.pending ? 1 : 0;
  }
  return count;
}

// Lets markCompleteFrom count while it already holds mutex_; locking again there would deadlock.
int DeviceParamList::countIncompleteLocked() const {
  int count = 0;
  for (const auto& group : groups_) {
    for (const auto& param : group.second) count += param.complete ? 0 : 1;
  }
  return count;
}

int DeviceParamList::countIncomplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return countIncompleteLocked();
}

bool DeviceParamList::markComplete(const std::string& deviceId, const DeviceParam& param) {
  std::lock_guard<std::mutex> lock(mutex_);
  Group* group = findGroup(deviceId);
  if (!group) return false;
  bool any = false;
  for (auto& mine : group->second) {
    // Entries already complete are skipped, so the same answer given twice returns true and then
    // false. The stored entry is the left side of matches(), which lets a tieline parameter
    // complete it.
    if (!mine.complete && mine.matches(param)) {
      mine.complete = true;
      mine.pending = false;
      any = true;
    }
  }
  return any;
}

int DeviceParamList::markCompleteFrom(const DeviceParamList& answer) {
  // The answer is copied first so that the two lists' mutexes are never held
  // together (and a list may be completed from itself).
  const std::vector<Group> answerGroups = answer.groups();
  const int answerStatus = answer.status;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& answerGroup : answerGroups) {
    // Groups are paired by their own id. The tieline rule applies to the oid inside a parameter,
    // not to the group id, so an answer filed under another id completes nothing here.
    Group* group = findGroup(answerGroup.first);
    if (!group) continue;
    // The answer's group is indexed once, so each open parameter is compared only with answers of
    // the same name and value.
    Positions theirsByKey;
    for (size_t i = 0; i < answerGroup.second.size(); ++i) theirsByKey[matchKey(answerGroup.second[i])].push_back(i);
    for (auto& mine : group->second) {
      if (mine.complete) continue;
      auto same = theirsByKey.find(matchKey(mine));
      if (same == theirsByKey.end()) continue;
      for (size_t i : same->second) {
        if (mine.matches(answerGroup.second[i])) {
          mine.complete = true;
          mine.pending = false;
          // The status comes from the answer list as a whole, not from the matching parameter, so
          // the first match settles it.
          mine.status = answerStatus;
          break;
        }
      }
    }
  }
  return countIncompleteLocked();
}

int DeviceParamList::merge(const DeviceParamList& other) {
  // Copying before locking keeps the two mutexes from being held together and lets a list be
  // merged with itself.
  const std::vector<Group> otherGroups = other.groups();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& otherGroup : otherGroups) {
    Group* group = findGroup(otherGroup.first);
    if (!group) {
      groups_.push_back(otherGroup);
      positions_.emplace_back();
      indexAppended(groups_.size() - 1, 0);
    } else {
      const size_t at = static_cast<size_t>(group - groups_.data());
      // Taken before the insert: with 3 parameters present and 2 appended, from is 3 and positions
      // 3 and 4 are indexed. The insert does not go through add, so repeats stay as separate
      // entries even with sequence 0.
      const size_t from = group->second.size();
      group->second.insert(group->second.end(), otherGroup.second.begin(), otherGroup.second.end());
      indexAppended(at, from);
    }
  }
  return 0;
}

// Returns a snapshot: changes to it do not reach the list, and it can be read without the lock.
std::vector<DeviceParamList::Group> DeviceParamList::groups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_;
}
