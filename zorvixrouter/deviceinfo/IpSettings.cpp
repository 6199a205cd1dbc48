// The IP boards' streams, PTP, network and Ember+ settings as the user
// interface changes them, once the frame's executor has run their commands,
// and the notifications with which the IP boards report them. The values
// live in the frame (DescriptionFrame); these handlers take no description
// lock while they reach it.
#include <cmath>
#include <cstdio>
#include <set>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

namespace zorvix::deviceinfo {

namespace {

using boards::logTagged;

const char* textMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // The text still belongs to the object and lives only as long as it does. A null object is
  // allowed and gives null, as do absent members and other types. An empty string is a value and
  // is returned.
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// "<slot>.<port>" into its two parts; false unless it has exactly two.
bool splitPortId(const std::string& id, std::string& slot, std::string& port) {
  // Both outputs stay untouched unless there are exactly two parts: "a.b" is accepted, "a" and
  // "a.b.c" are not.
  const std::vector<std::string> parts = splitString(id, '.');
  if (parts.size() != 2) return false;
  slot = parts[0];
  port = parts[1];
  return true;
}

// A whole number within [low, high]. Anything else is logged and skipped:
// a number from the bus is never converted when it does not fit.
bool integerMember(const cJSON* object, const char* key, const char* tag, int& out, int low = INT32_MIN,
                   int high = INT32_MAX) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // An absent member is not logged, since most of the members read this way are optional.
  if (!item) return false;
  const double v = cJSON_IsNumber(item) ? item->valuedouble : std::nan("");
  // The range test is written as a negation so that NaN, which stands for a non-number here, fails
  // it as well. It must come before the conversion below, because converting a double that does
  // not fit an int is undefined. A value of 3.5 fails the floor comparison.
  if (!(v >= low && v <= high) || std::floor(v) != v) {
    logTagged(tag, "\"%s\" is not a whole number within %d..%d: skipped", key, low, high);
    return false;
  }
  out = int(v);
  return true;
}

// The integer of a settings member, logged "Unable to determine" when absent.
bool settingMember(const cJSON* object, const char* key, const char* tag, int& out) {
  // Presence is tested first to give absence its own message; a member that is there but unusable
  // is logged by integerMember().
  if (!cJSON_GetObjectItemCaseSensitive(object, key)) {
    logTagged(tag, "Unable to determine \"%s\"", key);
    return false;
  }
  return integerMember(object, key, tag, out);
}

// The element's members copied into the request's one stream object.
void copyStreamMembers(const cJSON* element, boards::ZorvixIOStream& stream) {
  constexpr const char* kTag = "handleSETPluffIOStream";
  // A setter is called only for members the element has. Because the stream object serves all
  // elements of a request, a missing member leaves what an earlier element put there.
  if (const char* v = textMember(element, "name")) stream.setName(v);
  if (const char* v = textMember(element, "sessionid")) stream.setSessionId(v);
  if (const char* v = textMember(element, "remote-id")) stream.setRemoteId(v);
  if (const char* v = textMember(element, "streamid")) stream.setStreamId(v);
  if (const char* v = textMember(element, "redundant")) stream.setRedundant(v);
  int number = 0;
  // Presence is tested apart from validity: an absent type leaves the stream's type alone, while a
  // bad one such as 7 sets it to 0.
  if (cJSON_GetObjectItemCaseSensitive(element, "type")) {
    const bool known = integerMember(element, "type", kTag, number) && number >= 1 && number <= 3;
    stream.setSignalType(known ? number : 0);
  }
  if (const char* v = textMember(element, "format")) stream.setFormat(v);
  if (integerMember(element, "udpport", kTag, number, 0, 65535)) stream.setUDPPort(number);
  if (const char* v = textMember(element, "transportip")) stream.setTransportIP(v);
  if (integerMember(element, "rtp_payload", kTag, number, 0, 127)) stream.setRTPPayload(number);
  // Only JSON true enables the stream; any other value, the number 1 included, disables it.
  if (const cJSON* v = cJSON_GetObjectItemCaseSensitive(element, "enable")) stream.setEnable(cJSON_IsTrue(v));
  if (const char* v = textMember(element, "sdp")) stream.setSdp(v);
  if (integerMember(element, "link_offset", kTag, number)) stream.setLinkOffset(number);
  if (const char* v = textMember(element, "timing_mode")) stream.setTimingMode(v);
  if (const char* v = textMember(element, "codec")) stream.setCodec(v);
  // This has to follow the type member above, since the condition uses the signal type just
  // copied.
  if (stream.isSender() && stream.getSignalType() == boards::ZorvixIOStream::kVideo) {
    const cJSON* ranges = cJSON_GetObjectItemCaseSensitive(element, "adaptive_input_ranges");
    if (cJSON_IsArray(ranges)) {
      // The array replaces the whole set. Duplicates merge, entries that are not strings are
      // passed over, and an empty array clears the set.
      std::set<std::string> set;
      const cJSON* r = nullptr;
      cJSON_ArrayForEach(r, ranges) {
        if (cJSON_IsString(r) && r->valuestring) set.insert(r->valuestring);
      }
      stream.setAdaptiveInputRanges(set);
    }
    if (integerMember(element, "adaptive_input_latency", kTag, number, 0)) stream.setAdaptiveInputLatency(number);
  }
  const cJSON* channels = cJSON_GetObjectItemCaseSensitive(element, "channels");
  if (cJSON_IsArray(channels)) {
    // The list is replaced as a whole, in the order given and with duplicates kept. From [1, 2.5,
    // 2] the stream gets 1 and 2.
    std::vector<int> list;
    const cJSON* c = nullptr;
    cJSON_ArrayForEach(c, channels) {
      if (cJSON_IsNumber(c) && c->valuedouble >= 0 && c->valuedouble <= 1023 && std::floor(c->valuedouble) == c->valuedouble) {
        list.push_back(int(c->valuedouble));
      } else {
        logTagged(kTag, "a channel that is not a whole number within 0..1023: skipped");
      }
    }
    stream.setChannels(list);
  }
}

cJSON* deviceInfoParam(const char* oid, cJSON* data) {
  cJSON* inner = cJSON_CreateObject();
  cJSON_AddStringToObject(inner, "oid", oid);
  // The data item becomes part of the returned tree and must not be deleted separately.
  cJSON_AddItemToObject(inner, "data", data);
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "deviceInfo", inner);
  return outer;
}

}  // namespace

bool DeviceInfo::handleSETPluffIOStreams(const cJSON* request) {
  const char* id = textMember(request, "id");
  // False is kept for a request without an id. All later exits return true, even when nothing
  // could be applied.
  if (!id) return false;
  const char* list = textMember(request, "oidParam");
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(request, "data");
  if (!list || !data) return true;
  std::string slot;
  std::string port;
  if (!splitPortId(id, slot, port)) return true;
  const bool changed = handleSETPluffIOStream(id, list, data);
  // The request stays with the caller, so a deep copy is sent. It goes out after the frame has
  // been updated and also when nothing changed.
  notifyDeviceSlot(cJSON_Duplicate(request, true));
  // Only a real change in the frame asks for a save.
  if (changed) {
    logTagged("DeviceInfo::handleSETPluffIOStreams", "WRITE FILE REQUEST - GUI Device Info");
    scheduleSave();
  }
  return true;
}

bool DeviceInfo::handleSETPluffIOStream(const std::string& /*portId*/, const std::string& list,
                                        const cJSON* data) {
  // Any list name other than "senders" is treated as receivers.
  const int direction = list == "senders" ? boards::ZorvixIOStream::kSender : boards::ZorvixIOStream::kReceiver;
  // One object serves the whole array; each element sets its port id and members anew before its
  // operation uses them.
  std::unique_ptr<boards::ZorvixIOStream> stream = boards::makeIOStream(direction);
  if (!cJSON_IsArray(data)) {
    logTagged("handleSETPluffIOStream", "arrayObj argument is not an array");
    return false;
  }
  DescriptionFrame* frame = getFrame();
  bool changed = false;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, data) {
    const char* id = textMember(element, "id");
    const char* operation = textMember(element, "operation");
    const char* portId = textMember(element, "portid");
    std::string slot;
    std::string port;
    // An incomplete element is skipped by itself, and the rest of the array is still handled.
    if (!id || !operation || !portId || !splitPortId(id, slot, port)) continue;
    stream->setPortId(portId);
    const bool success = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(element, "success"));
    copyStreamMembers(element, *stream);
    if (!frame) continue;
    const std::string op = operation;
    if (op == "add" && success) {
      // The call must stand left of ||. Written as "changed || ...", it would be skipped for every
      // element after the first change. A result of -1 means that no stream was added.
      changed = frame->addStream(slot, port, direction, *stream) != -1 || changed;
    } else if (op == "set" && success) {
      changed = frame->updateStreamByPortId(slot, port, direction, portId, *stream) || changed;
    } else if (op == "delete") {
      // A delete needs just the ids and does not look at the success member.
      changed = frame->deleteStreamByPortId(slot, port, direction, portId) || changed;
    }
  }
  return changed;
}

void DeviceInfo::handleSETDevicePluffSystem(const cJSON* item, DeviceChange& change, bool apply) {
  // Only the flag is reset. The ids the caller put in changedIds stay, so with apply false the
  // loops below report those ports without changing anything.
  change.changed = false;
  const char* oid = textMember(item, "oid");
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(item, "data");
  if (!oid || !data) return;
  std::string first;
  std::string kind;
  // The oid must have exactly two parts, as in "params.pluffptp"; the second one selects the
  // branch.
  if (!splitPortId(oid, first, kind)) return;
  DescriptionFrame* frame = getFrame();
  if (!frame) return;
  constexpr const char* kTag = "DeviceInfo::handleSETDevicePluffSystem";
  if (kind == "pluffsystem") {
    if (apply) applyPluffSystem(data, change);
    // Sent whether or not the port changed, with the value the frame now holds.
    sendIpNotification(createJSONPluffEmberPort(frame->getEmberPort()));
  } else if (kind == "pluffptp") {
    if (apply) {
      handleSETPluffSysPTP(data, change);
      if (change.changed) {
        logTagged(kTag, "WRITE FILE REQUEST - GUI System PTP");
        scheduleSave();
      }
    }
    // The frame is read again here, so the message shows what was stored rather than what was
    // asked for.
    sendIpNotification(createJSONPluffPTP(frame->getSystemPTP()));
    if (apply) {
      // A missing "override" makes the inner lookup null. The outer lookup accepts that and gives
      // null, which the array test then refuses.
      const cJSON* ports = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(data, "override"), "port");
      const cJSON* element = nullptr;
      if (cJSON_IsArray(ports)) {
        cJSON_ArrayForEach(element, ports) handleSETPluffPortPTP(element, change);
      }
      if (change.changed) {
        logTagged(kTag, "WRITE FILE REQUEST - GUI Port PTP");
        scheduleSave();
      }
    }
    for (const std::string& id : change.changedIds) {
      std::string slot;
      std::string port;
      boards::PTPInfo ptp;
      // The list can also contain "pluffptp" from the system step; it has no dot, so the split
      // drops it. The settings sent come from the frame.
      if (splitPortId(id, slot, port) && frame->getPortPTP(slot, port, ptp)) {
        sendIpNotification(createJSONPluffPortPTP(slot, port, ptp));
      }
    }
  } else if (kind == "pluffnet") {
    // Here the data is one port's settings and not an array, so at most one id is added.
    if (apply) handleSETPluffNet(data, change);
    for (const std::string& id : change.changedIds) {
      std::string slot;
      std::string port;
      boards::NetAddress address;
      if (splitPortId(id, slot, port) && frame->getPortNetAddress(slot, port, address)) {
        sendIpNotification(createJSONPluffNet(slot, port, address));
      }
    }
  } else if (kind == "pluffportptp") {
    // Port PTP settings are accepted only through the "override" member of a "pluffptp" request.
    logTagged("handleSETDevicePluffSystem", "OID provided is not supported: %s", kind.c_str());
  }
}

void DeviceInfo::applyPluffSystem(const cJSON* data, DeviceChange& change) {
  // integerMember() leaves this value alone when it fails, so a request without a usable port sets
  // 9095.
  int ember = 9095;
  integerMember(data, "emberport", "applyPluffSystem", ember, 0, 65535);
  DescriptionFrame* frame = getFrame();
  if (frame && frame->setEmberPort(uint32_t(ember))) {
    // The flag is set here and in the handlers below but not cleared, so results of several calls
    // add up until handleSETDevicePluffSystem() starts anew.
    change.changed = true;
    change.changedIds.push_back("pluffsystem");
  }
}

void DeviceInfo::handleSETPluffSysPTP(const cJSON* data, DeviceChange& change) {
  constexpr const char* kTag = "handleSETPluffSysPTP";
  // Starts from the class defaults and not from the frame's current settings, so a member the
  // request lacks goes to the frame with its default.
  boards::ZorvixIPSysPTP settings;
  int value = 0;
  if (settingMember(data, "timingprofile", kTag, value)) settings.setTimingProfile(value);
  const cJSON* o = cJSON_GetObjectItemCaseSensitive(data, "override");
  // The mere presence of "override" switches custom PTP on; its absence switches it off.
  if (o) {
    settings.setCustomPTP(true);
    // A flag: the integer 1 or JSON true, as the processors' command takes it.
    if (const cJSON* slave = cJSON_GetObjectItemCaseSensitive(o, "timingslave")) {
      settings.setTimingSlave(boards::ipfields::isOne(slave));
    } else {
      logTagged(kTag, "Unable to determine \"timingslave\"");
    }
    if (settingMember(o, "timingdomain", kTag, value)) settings.setTimingDomain(value);
    if (settingMember(o, "timingpriority1", kTag, value)) settings.setPriority1(value);
    if (settingMember(o, "timingpriority2", kTag, value)) settings.setPriority2(value);
  } else {
    settings.setCustomPTP(false);
  }
  DescriptionFrame* frame = getFrame();
  if (frame && frame->setSystemPTP(settings)) {
    change.changed = true;
    change.changedIds.push_back("pluffptp");
  }
}

void DeviceInfo::handleSETPluffPortPTP(const cJSON* element, DeviceChange& change) {
  constexpr const char* kTag = "handleSETPluffPortPTP";
  const char* id = textMember(element, "id");
  // The id is required because it names the port to change. Every other member may be missing and
  // is then just logged.
  if (!id) {
    logTagged(kTag, "Unable to determine \"id\"");
    return;
  }
  boards::PTPInfo ptp;
  ptp.setId(id);
  if (const char* name = textMember(element, "name")) {
    ptp.setName(name);
  } else {
    logTagged(kTag, "Unable to determine \"name\"");
  }
  int value = 0;
  if (settingMember(element, "syncinterval", kTag, value)) ptp.setSyncInterval(value);
  if (settingMember(element, "announceinterval", kTag, value)) ptp.setAnnounceInterval(value);
  if (settingMember(element, "announcetimeout", kTag, value)) ptp.setAnnounceTimeout(value);
  std::string slot;
  std::string port;
  DescriptionFrame* frame = getFrame();
  // The order of the conditions matters: the split fills slot and port before setPortPTP() uses
  // them.
  if (frame && splitPortId(id, slot, port) && frame->setPortPTP(slot, port, ptp)) {
    change.changed = true;
    change.changedIds.push_back(id);
  }
}

void DeviceInfo::handleSETPluffNet(const cJSON* element, DeviceChange& change) {
  const char* id = textMember(element, "id");
  if (!id) return;
  constexpr const char* kTag = "handleSETPluffNet";
  // Members missing here are skipped without a log entry, unlike those of the PTP handlers, and
  // the new object keeps its defaults for them.
  boards::NetAddress address;
  address.setId(id);
  int value = 0;
  if (integerMember(element, "mode", kTag, value)) address.setMode(value);
  if (const char* v = textMember(element, "mac")) address.setMac(v);
  if (const char* v = textMember(element, "ip")) address.setIp(v);
  if (const char* v = textMember(element, "subnet")) address.setSubnet(v);
  if (const char* v = textMember(element, "name")) address.setName(v);
  if (integerMember(element, "redundant", kTag, value)) address.setRedundant(value);
  std::string slot;
  std::string port;
  DescriptionFrame* frame = getFrame();
  if (frame && splitPortId(id, slot, port) && frame->setPortNetAddress(slot, port, address)) {
    change.changed = true;
    change.changedIds.push_back(id);
  }
}

cJSON* DeviceInfo::createJSONPluffEmberPort(uint32_t port) const {
  cJSON* data = cJSON_CreateObject();
  cJSON_AddNumberToObject(data, "emberport", port);
  return deviceInfoParam("params.pluffsystem", data);
}

cJSON* DeviceInfo::createJSONPluffPTP(const boards::ZorvixIPSysPTP& settings) const {
  return deviceInfoParam("params.pluffptp", settings.toJSON());
}

cJSON* DeviceInfo::createJSONPluffPortPTP(const std::string& slot, const std::string& port,
                                          const boards::PTPInfo& settings) const {
  // The settings are const and may carry another id, so a copy receives the id made from slot and
  // port.
  boards::PTPInfo copy = settings;
  copy.setId(slot + "." + port);
  return deviceInfoParam("params.pluffportptp", copy.toJSON());
}

cJSON* DeviceInfo::createJSONPluffNet(const std::string& slot, const std::string& port,
                                      const boards::NetAddress& address) const {
  boards::NetAddress copy = address;
  copy.setId(slot + "." + port);
  return deviceInfoParam("params.pluffnet", copy.toJSON());
}

void DeviceInfo::sendIpNotification(cJSON* param) {
  // The caller gives up the item in both cases: it goes to the owner or is freed here.
  if (owner_) {
    owner_->sendDeviceNotification(param);
  } else {
    cJSON_Delete(param);
  }
}

std::string DeviceInfo::ipPortOid(const std::string& slot, const std::string& port) const {
  int number = 0;
  // "port3" gives 3 and so the index 2 in the oid. A name of another form gives 0 and so the index
  // -1.
  if (std::sscanf(port.c_str(), "port%d", &number) != 1) number = 0;
  return "params.frameslots." + std::to_string(getSlotIndex(slot)) + ".ip_port." + std::to_string(number - 1);
}

void DeviceInfo::notifyIpStreamChange(const std::string& slot, const std::string& port,
                                      const boards::ZorvixIOStream& stream) {
  const char* list = stream.isSender() ? "senders" : "receivers";
  const std::string oid = ipPortOid(slot, port) + "." + list;
  const std::string id = slot + "." + port;
  cJSON* s = cJSON_CreateObject();
  cJSON_AddStringToObject(s, "portid", stream.getPortId().c_str());
  cJSON_AddStringToObject(s, "name", stream.getName().c_str());
  const int type = stream.getSignalType();
  // A type outside 1 to 3, such as the 0 stored for a bad one, is left out of the message.
  if (type >= 1 && type <= 3) cJSON_AddNumberToObject(s, "type", type);
  cJSON_AddStringToObject(s, "format", stream.getFormat().c_str());
  cJSON_AddStringToObject(s, "codec", stream.getCodec().c_str());
  cJSON_AddStringToObject(s, "transportip", stream.getTransportIP().c_str());
  cJSON_AddNumberToObject(s, "udpport", stream.getUDPPort());
  cJSON_AddNumberToObject(s, "rtp_payload", stream.getRTPPayload());
  cJSON_AddBoolToObject(s, "enable", stream.getEnable());
  if (stream.isReceiver()) {
    cJSON_AddStringToObject(s, "timing_mode", stream.getTimingMode().c_str());
    cJSON_AddNumberToObject(s, "link_offset", stream.getLinkOffset());
  }
  // The same condition as in copyStreamMembers(), so the adaptive members are sent for just the
  // streams that can take them.
  if (stream.isSender() && type == boards::ZorvixIOStream::kVideo) {
    cJSON* ranges = cJSON_AddArrayToObject(s, "adaptive_input_ranges");
    for (const std::string& r : stream.getAdaptiveInputRanges()) cJSON_AddItemToArray(ranges, cJSON_CreateString(r.c_str()));
    cJSON_AddNumberToObject(s, "adaptive_input_latency", unsigned(stream.getAdaptiveInputLatency()));
  }
  cJSON_AddStringToObject(s, "sessionid", stream.getSessionId().c_str());
  cJSON_AddStringToObject(s, "streamid", stream.getStreamId().c_str());
  cJSON_AddStringToObject(s, "redundant", stream.getRedundant().c_str());
  cJSON_AddStringToObject(s, "remote-id", stream.getRemoteId().c_str());
  // The element has the form that handleSETPluffIOStream() reads: an id, a port id, an operation
  // and a success flag.
  cJSON_AddStringToObject(s, "operation", "set");
  cJSON_AddBoolToObject(s, "success", true);
  cJSON_AddStringToObject(s, "oid", oid.c_str());
  cJSON_AddStringToObject(s, "id", id.c_str());
  cJSON_AddStringToObject(s, "oidParam", list);
  cJSON_AddStringToObject(s, "alarmseverity", stream.getAlarm().severity().c_str());
  cJSON_AddStringToObject(s, "alarmdescription", stream.getAlarm().description().c_str());
  cJSON* channels = cJSON_AddArrayToObject(s, "channels");
  for (int c : stream.getChannels()) cJSON_AddItemToArray(channels, cJSON_CreateNumber(c));
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "oid", oid.c_str());
  cJSON_AddStringToObject(object, "oidParam", list);
  cJSON_AddStringToObject(object, "id", id.c_str());
  // The stream goes into an array of one element, because "data" is a list in these messages. From
  // here on it belongs to the object.
  cJSON_AddItemToArray(cJSON_AddArrayToObject(object, "data"), s);
  notifyDeviceSlot(object);
}

void DeviceInfo::notifyIpPortStatus(const std::string& slot, const std::string& port, int status,
                                    const std::string& text) {
  const std::string id = slot + "." + port;
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "oid", (ipPortOid(slot, port) + ".status").c_str());
  cJSON_AddStringToObject(object, "oidParam", "status");
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON* data = cJSON_AddObjectToObject(object, "data");
  // Status 0 is reported as locked (1) and every other status as not locked (0).
  cJSON_AddNumberToObject(data, "ptp_lock", status == 0 ? 1 : 0);
  cJSON_AddStringToObject(data, "ptp_lock_ui", text.c_str());
  notifyDeviceSlot(object);
}

bool DeviceInfo::isGuiWatching() const {
  // Asked under the lock, so that the answer's owner can withdraw it safely.
  auto guard = lock();
  // An empty function is tested first, as calling it would throw; it counts as nobody watching.
  // The query runs under the lock, so it must not wait for a thread that needs this lock.
  return guiWatching_ && guiWatching_();
}

void DeviceInfo::setGuiWatching(std::function<bool()> query) {
  auto guard = lock();
  // Because isGuiWatching() calls the query under the same lock, no other thread is still inside
  // the old query once this returns. Passing an empty function withdraws it.
  guiWatching_ = std::move(query);
}

}  // namespace zorvix::deviceinfo
