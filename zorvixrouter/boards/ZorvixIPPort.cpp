/*
 * Holds one port's settings and its two owning stream lists, with setters and update methods that
 * compare first and return whether anything changed. Streams come in as copies or from JSON and go
 * out as raw pointers into the lists. reconcileStreams ties the parts together, using lookup, add
 * and in-place copy to follow a processor's report. Only the status pair has a lock here; the
 * lists and address records rely on the caller to serialise access.
 */
#include "zorvixrouter/boards/ZorvixIPPort.h"

#include <algorithm>
#include <utility>

#include "zorvixrouter/boards/IpFields.h"
#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::boards {

// The parameters are already moved from when the body runs, so the PTP record must be filled from
// the members.
ZorvixIPPort::ZorvixIPPort(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {
  ptp_.setId(id_);
  ptp_.setName(name_);
}

cJSON* ZorvixIPPort::toJSON(bool withSdp) const {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "id", id_.c_str());
  cJSON_AddStringToObject(json, "name", name_.c_str());
  for (const auto& [key, streams] : {std::pair<const char*, const StreamList*>{"senders", &senders_},
                                     std::pair<const char*, const StreamList*>{"receivers", &receivers_}}) {
    cJSON* array = cJSON_AddArrayToObject(json, key);
    for (const auto& stream : *streams) cJSON_AddItemToArray(array, stream->toJSON(withSdp));
  }
  // The lock spans both fields, so the number and the text come from the same setStatus call.
  if (!withSdp) {
    std::lock_guard<std::mutex> lock(statusLock_);
    cJSON* status = cJSON_AddObjectToObject(json, "status");
    cJSON_AddNumberToObject(status, "ptp_lock", status_ == 0 ? 1 : 0);
    cJSON_AddStringToObject(status, "ptp_lock_ui", statusText_.c_str());
  }
  return json;
}

void ZorvixIPPort::loadList(const cJSON* array, int direction, StreamList& out) {
  out.clear();
  // cJSON_ArrayForEach would also walk the members of an object, so anything but an array becomes
  // null here and the loop runs zero times. The list has been cleared by then and stays empty.
  const cJSON* elements = cJSON_IsArray(array) ? array : nullptr;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, elements) {
    auto stream = makeIOStream(direction);
    stream->loadFromJSON(element);
    out.push_back(std::move(stream));
  }
}

int ZorvixIPPort::loadFromJSON(const cJSON* object) {
  ipfields::loadText(object, "id", id_);
  ipfields::loadText(object, "name", name_);
  // An absent key leaves the current list alone, while an empty array empties it. Reloading
  // destroys the old streams and with them the targets of pointers handed out earlier.
  if (const cJSON* senders = ipfields::member(object, "senders")) loadList(senders, ZorvixIOStream::kSender, senders_);
  if (const cJSON* receivers = ipfields::member(object, "receivers")) {
    loadList(receivers, ZorvixIOStream::kReceiver, receivers_);
  }
  return 0;
}

// Comparison and write share one lock, so of two callers reporting the same new status only one
// gets 1.
int ZorvixIPPort::setStatus(int status, const std::string& text) {
  std::lock_guard<std::mutex> lock(statusLock_);
  if (status == status_ && text == statusText_) return 0;
  status_ = status;
  statusText_ = text;
  return 1;
}

int ZorvixIPPort::getStatus() const {
  std::lock_guard<std::mutex> lock(statusLock_);
  return status_;
}

std::string ZorvixIPPort::getStatusText() const {
  std::lock_guard<std::mutex> lock(statusLock_);
  return statusText_;
}

int ZorvixIPPort::setNetAddress(const NetAddress& address) {
  if (netAddress_.isEqual(address)) return 0;
  netAddress_ = address;
  return 1;
}

int ZorvixIPPort::setPTP(const PTPInfo& info) {
  if (ptp_.isEqual(info)) return 0;
  ptp_ = info;
  return 1;
}

// ---- streams -----------------------------------------------------------------

int ZorvixIPPort::getStreamCount(int direction) const { return static_cast<int>(list(direction).size()); }

ZorvixIOStream* ZorvixIPPort::getStream(int direction, int index) const {
  const StreamList& streams = list(direction);
  if (index < 0 || size_t(index) >= streams.size()) return nullptr;
  return streams[size_t(index)].get();
}

// The caller keeps its own stream. The index is the new size less one, so a third stream gets 2.
int ZorvixIPPort::addStream(int direction, const ZorvixIOStream& stream) {
  auto copy = makeIOStream(direction);
  copy->copyFrom(stream);
  StreamList& streams = list(direction);
  streams.push_back(std::move(copy));
  return static_cast<int>(streams.size()) - 1;
}

// A bad index and an identical stream both give 0. The copy goes into the existing object, so
// pointers to it stay valid.
int ZorvixIPPort::updateStream(int direction, int index, const ZorvixIOStream& stream) {
  ZorvixIOStream* listed = getStream(direction, index);
  if (!listed || !listed->differs(stream)) return 0;
  listed->copyFrom(stream);
  return 1;
}

int ZorvixIPPort::updateStreamByPortId(int direction, const std::string& portId, const ZorvixIOStream& stream) {
  ZorvixIOStream* listed = findStreamByPortId(direction, portId);
  if (!listed || !listed->differs(stream)) return 0;
  listed->copyFrom(stream);
  return 1;
}

int ZorvixIPPort::deleteStreamByPortId(int direction, const std::string& portId) {
  StreamList& streams = list(direction);
  auto it = std::find_if(streams.begin(), streams.end(), [&portId](const auto& s) { return s->getPortId() == portId; });
  if (it == streams.end()) return 0;
  // Later streams move down one index, but pointers to them survive because the vector holds
  // unique_ptrs.
  streams.erase(it);
  return 1;
}

ZorvixIOStream* ZorvixIPPort::findStreamByPortId(int direction, const std::string& portId) const {
  for (const auto& stream : list(direction)) {
    if (stream->getPortId() == portId) return stream.get();
  }
  return nullptr;
}

int ZorvixIPPort::deleteIOStream(int direction, int index) {
  // list() would turn any unknown direction into the receivers, so without this check a wrong
  // value could delete a receiver.
  if (direction != ZorvixIOStream::kSender && direction != ZorvixIOStream::kReceiver) {
    logTagged("ZorvixIPPort::deleteIOStream", "Provided IOStreamType is not supported: %d", direction);
    return 0;
  }
  StreamList& streams = list(direction);
  if (index < 0 || size_t(index) >= streams.size()) return 0;
  streams.erase(streams.begin() + index);
  return 1;
}

// This is plain equality, so an empty id matches the first stream that has none; callers should
// rule that out beforehand.
ZorvixIOStream* ZorvixIPPort::findStreamBySession(const std::string& sessionId) const {
  for (const StreamList* streams : {&senders_, &receivers_}) {
    for (const auto& stream : *streams) {
      if (stream->getSessionId() == sessionId) return stream.get();
    }
  }
  return nullptr;
}

ZorvixIOStream* ZorvixIPPort::findPartner(int direction, const ZorvixIOStream& stream) const {
  for (const auto& candidate : list(direction)) {
    if (candidate->getSessionId() == stream.getSessionId()) return candidate.get();
  }
  return nullptr;
}

// Works in two passes: drop what is not in the records, then add or update from them. The flags
// gather over all streams, so one stream with new configuration and another with new status
// together give 3. Empty records clear both lists.
int ZorvixIPPort::reconcileStreams(const StreamList& records) {
  bool configuration = false;
  bool status = false;
  auto reported = [&records](const std::string& portId) {
    return std::any_of(records.begin(), records.end(), [&portId](const auto& r) { return r->getPortId() == portId; });
  };
  for (auto [streams, kind] : {std::pair<StreamList*, const char*>{&receivers_, "Receiver "},
                               std::pair<StreamList*, const char*>{&senders_, "Sender "}}) {
    for (auto it = streams->begin(); it != streams->end();) {
      if (reported((*it)->getPortId())) {
        ++it;
        continue;
      }
      logTagged("ZorvixIPPort", "%s%s is not longer present on the device. removing it.", kind,
                (*it)->getPortId().c_str());
      // erase returns the next position, so only the keeping branch above advances the iterator.
      it = streams->erase(it);
      configuration = status = true;
    }
  }
  for (const auto& record : records) {
    const int direction = record->isSender() ? ZorvixIOStream::kSender : ZorvixIOStream::kReceiver;
    ZorvixIOStream* stream = findStreamByPortId(direction, record->getPortId());
    if (!stream) {
      logTagged("ZorvixIPPort", "Stream %s is not on our list. adding it.", record->getPortId().c_str());
      addStream(direction, *record);
      configuration = status = true;
      continue;
    }
    // Both comparisons must come before copyFrom, which would otherwise hide the differences.
    const bool configurationChanged = stream->configurationDiffers(*record);
    if (configurationChanged) {
      logTagged("ZorvixIPPort", "Stream %s | different CONFIG", record->getPortId().c_str());
      configuration = true;
    }
    const bool statusChanged = stream->statusDiffers(*record);
    if (statusChanged) {
      logTagged("ZorvixIPPort", "Stream %s | different STATUS", record->getPortId().c_str());
      status = true;
    }
    if (configurationChanged || statusChanged) stream->copyFrom(*record);
  }
  if (configuration && status) {
    logTagged("ZorvixIP", "updateIOStream list configure and status changed");
    return 3;
  }
  if (configuration) {
    logTagged("ZorvixIP", "updateIOStream list configure changed");
    return 1;
  }
  if (status) {
    logTagged("ZorvixIP", "updateIOStream list status changed");
    return 2;
  }
  return 0;
}

}  // namespace zorvix::boards
