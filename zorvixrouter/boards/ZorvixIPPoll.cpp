// The IP board's poll thread: it follows each processor's readiness, pushes
// the frame's PTP settings and re-creates the streams after a processor
// (re)started, reads back what the processors store, reconciles the
// sessions they report with the port lists and follows the streams' alarms.
// Notifications are built under the ports lock and sent after it.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/ZorvixIP.h"

namespace zorvix::boards {

namespace {

// The returned text belongs to the parsed reply and lives only as long as that tree. A null
// object, a missing key and a value of another type give null alike, so callers can chain lookups
// without testing each step.
const char* pollText(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// A missing key turns the walk into null, and cJSON looks up nothing in a null object, so the
// remaining keys are harmless and the caller gets null.
const cJSON* path(const cJSON* object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) object = cJSON_GetObjectItemCaseSensitive(object, key);
  return object;
}

// A whole number of the reply within int's range.
bool pollInt(const cJSON* item, int& out) {
  // The range test is written as a negated "inside" so that NaN, which fails both comparisons, is
  // refused too. It must come before the conversion, because casting an out-of-range double to int
  // is undefined. On failure the output keeps its old value, which callers rely on for their
  // defaults.
  if (!cJSON_IsNumber(item) || !(item->valuedouble >= -2147483648.0 && item->valuedouble <= 2147483647.0) ||
      std::floor(item->valuedouble) != item->valuedouble) {
    return false;
  }
  out = int(item->valuedouble);
  return true;
}

// Session and stream ids may arrive as text or as numbers; both become text, so 12 and "12"
// compare equal. Numbers beyond 2^53 are refused because a double no longer holds each whole
// number there. An empty result means there is no usable id.
std::string pollId(const cJSON* item) {
  if (cJSON_IsString(item) && item->valuestring) return item->valuestring;
  if (cJSON_IsNumber(item) && std::fabs(item->valuedouble) <= 9007199254740992.0 &&
      std::floor(item->valuedouble) == item->valuedouble) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", item->valuedouble);
    return text;
  }
  return "";
}

// The array itself; null (no elements) for anything else.
const cJSON* arrayOrNull(const cJSON* item) { return cJSON_IsArray(item) ? item : nullptr; }

}  // namespace

// The exchange lets exactly one caller through, even when two threads call at once. A second
// assignment to a running std::thread would end the program.
void ZorvixIP::startPolling() {
  if (started_.exchange(true)) return;
  poller_ = std::thread([this] { pollThread(); });
}

void ZorvixIP::pollThread() {
  // Both processors start as not ready, so the first cycle that finds one locked counts as a
  // change to ready and re-creates its streams.
  setProcessorStatus(0, 1, "NOT READY");
  setProcessorStatus(1, 1, "NOT READY");
  while (running_) {
    pollProcessor(0);
    pollProcessor(1);
    expireAlarms();
    // The stop mutex is held only around the wait and released before the next cycle. The
    // predicate ends the wait early once the board stops and ignores spurious wakeups. The period
    // is counted from the end of a cycle, so a slow cycle pushes the next one back.
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopCv_.wait_for(lock, options_.pollPeriod, [this] { return !running_; });
  }
}

// The command lock is held for the whole cycle, so no other command to the processors can fall
// between a query and the steps that act on its answer. The helpers called from here count on that
// and do not take it themselves.
void ZorvixIP::pollProcessor(int i) {
  if (i < 0 || i >= kProcessors) return;
  std::unique_lock<std::mutex> lock(commandLock_);
  // The order matters: the stored parameters set each port's address mode, and the system
  // information supplies the live address only to ports in DHCP mode. Both are tried again in
  // later cycles until the stored parameters have been read.
  if (!storedParametersRead_[size_t(i)]) {
    readStoredParameters(i);
    readSystemInfo(i);
  }
  if (!systemPtpApplied_[size_t(i)]) updateSystemPTP(i);
  // Sampled before this cycle changes the status, so it tells a processor that has just become
  // ready from one that already was.
  const bool wasNotReady = getProcessorStatus(i) == 1;
  std::string reply;
  const bool answered = connection(i).executeCommand("get_system_clock_info", "{}", reply) == 0;
  CJSONPtr clock(cJSON_ParseWithLength(reply.data(), reply.size()));
  // This text stays if the reply has no status.system object. An object without a string gives an
  // empty text instead; neither counts as ready.
  std::string text = "NO RESPONSE";
  if (const cJSON* system = path(clock.get(), {"status", "system"})) {
    const char* string = pollText(system, "string");
    text = string ? string : "";
  }
  bool ready = answered && text == "LOCKED";
  // Streams are re-created only on the change to ready, and only once the processor reports that
  // its startup configuration is applied. Otherwise the status stays 1, so the next cycle sees
  // "not ready" again and repeats the check. A processor that loses its lock and regains it passes
  // through here as well.
  if (ready && wasNotReady) {
    std::string notifications;
    const bool ok = connection(i).executeCommand("get_user_notifications", "{}", notifications) == 0;
    CJSONPtr parsed(cJSON_ParseWithLength(notifications.data(), notifications.size()));
    if (ok && cJSON_IsTrue(path(parsed.get(), {"notifications", "startup-applied"}))) {
      restoreStreamsLocked(i);
    } else {
      text = "STARTUP CONFIG INIT";
      ready = false;
    }
  }
  // Set after the streams were re-created, so the port is not shown as ready before that step has
  // run.
  setProcessorStatus(i, ready ? 0 : 1, text);
  if (!ready) return;
  pollConnectionStatus(i);
  pollSessionStatus(i);
}

void ZorvixIP::readStoredParameters(int i) {
  std::string reply;
  // A processor can answer the command and still send the text "ERROR". Either failure returns
  // before the flag is set, so the next cycle asks again.
  if (connection(i).executeCommand("sysmgr_get_stored_parameters", "{}", reply) != 0 || reply == "ERROR") return;
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* stored = cJSON_GetObjectItemCaseSensitive(answer.get(), "stored");
  int ember = 0;
  // Only the first processor's Ember+ port is passed on. The range check comes first because the
  // value is then converted to unsigned, where a negative number would turn into a huge one.
  if (i == 0 && pollInt(path(stored, {"ember", "tcp-port"}), ember) && ember >= 0 && ember <= 65535 &&
      options_.storedEmberPort) {
    options_.storedEmberPort(uint32_t(ember));
  }
  storedParametersRead_[size_t(i)] = true;
  const bool redundant = cJSON_IsTrue(path(stored, {"redundancy", "enable"}));
  const cJSON* entries = cJSON_GetObjectItemCaseSensitive(stored, "ethipv4");
  std::vector<std::string> changed;
  {
    std::lock_guard<std::mutex> lock(portsLock_);
    for (int k = 0; k < 2; ++k) {
      // Processor 0 gives "port1" and "port2"; processor 1 gives "port3" (2 * 1 + 0 + 1) and
      // "port4". The matching entries are elements 1 and 2 of the array; element 0 is not used for
      // a port.
      const std::string key = "port" + std::to_string(2 * i + k + 1);
      const cJSON* entry = cJSON_IsArray(entries) ? cJSON_GetArrayItem(entries, k + 1) : nullptr;
      if (!cJSON_IsObject(entry)) continue;
      // Works on a copy of the current settings so that fields this reply does not carry, such as
      // the MAC address, survive. IP and subnet are blanked first, so a port now on DHCP does not
      // keep an old static address; readSystemInfo fills in the live one.
      NetAddress address = ports_.at(key)->getNetAddress();
      const char* mode = pollText(entry, "mode");
      address.setIp("");
      address.setSubnet("");
      if (mode && std::string(mode) == "static") {
        address.setMode(NetAddress::kStatic);
        const cJSON* fixed = cJSON_GetObjectItemCaseSensitive(entry, "static");
        if (const char* ip = pollText(fixed, "ip")) address.setIp(ip);
        if (const char* mask = pollText(fixed, "mask")) address.setSubnet(mask);
      } else if (mode) {
        address.setMode(NetAddress::kDhcp);
      }
      if (const char* correction = pollText(entry, "error-correction")) address.setErrorCorrection(correction);
      address.setRedundant(redundant ? 1 : 0);
      // A result of 1 marks the port for notification. The keys are only collected here, because
      // the notification has to wait until the ports lock is released.
      if (ports_.at(key)->setNetAddress(address) == 1) changed.push_back(key);
    }
  }
  for (const std::string& key : changed) notifyPortNetwork(key);
}

// Fills in what the processor uses at present: the MAC address for both ports, and IP and mask
// only for ports on DHCP. As in the stored parameters, elements 1 and 2 of the array belong to the
// processor's two ports.
void ZorvixIP::readSystemInfo(int i) {
  std::string reply;
  if (connection(i).executeCommand("get_system_info", "{}", reply) != 0) return;
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* eth = path(answer.get(), {"systemInfo", "eth"});
  std::vector<std::string> changed;
  {
    std::lock_guard<std::mutex> lock(portsLock_);
    for (int k = 0; k < 2 && cJSON_IsArray(eth); ++k) {
      const cJSON* entry = cJSON_GetArrayItem(eth, k + 1);
      if (!cJSON_IsObject(entry)) continue;
      const std::string key = "port" + std::to_string(2 * i + k + 1);
      NetAddress address = ports_.at(key)->getNetAddress();
      if (const char* mac = pollText(entry, "mac")) address.setMac(mac);
      // A static port keeps the address from the stored parameters; the reported one must not
      // replace it.
      if (address.getMode() == NetAddress::kDhcp) {
        if (const char* ip = pollText(entry, "ipv4")) address.setIp(ip);
        if (const char* mask = pollText(entry, "network-mask")) address.setSubnet(mask);
      }
      if (ports_.at(key)->setNetAddress(address) == 1) changed.push_back(key);
    }
  }
  for (const std::string& key : changed) notifyPortNetwork(key);
}

// Reads the address again instead of taking it from the caller, so the receiver gets the port's
// settings as they are at the time of the call. An unknown port sends nothing.
void ZorvixIP::notifyPortNetwork(const std::string& portKey) {
  if (!options_.portNetworkChanged) return;
  NetAddress address;
  if (getPortNetAddress(portKey, address)) options_.portNetworkChanged(getSlotName(), portKey, address);
}

// Sends the frame's PTP settings, or default-constructed ones when no source was given. The flag
// is set only after the processor accepted them, so a failure is logged and the command is
// repeated in the next cycle.
void ZorvixIP::updateSystemPTP(int i) {
  const ZorvixIPSysPTP system = options_.systemPtp ? options_.systemPtp() : ZorvixIPSysPTP();
  CJSONPtr payload(cJSON_CreateObject());
  buildSystemPTPPayload(system, i, payload.get());
  std::string reply;
  if (connection(i).executeCommand("ptp_set_parameter", jsonToString(payload), reply) != 0) {
    logTagged("ZorvixIP::updateSystemPTP", "There is a problem with setting up System PTP: ");
    logTagged("-> ", "%s", reply.c_str());
    return;
  }
  systemPtpApplied_[size_t(i)] = true;
}

// Turns the processor's session list into one record per stream endpoint, sorts the records by
// network interface into two lists, and reconciles each list with its port. Saving and notifying
// follow only if a port reports a change.
void ZorvixIP::pollConnectionStatus(int i) {
  constexpr const char* kTag = "ZorvixIP poll";
  // While a stream command has the processor marked busy, its list may not match the ports'
  // records yet, so reconciling waits for a later cycle.
  if (busy_[size_t(i)]) return;
  std::string reply;
  // A failed command, an unreadable reply and a missing list all return before reconciling, so
  // none of them is mistaken for "no sessions". An empty list, in contrast, is a valid answer and
  // is reconciled.
  if (connection(i).executeCommand("get_list_created_sessions", "{}", reply) != 0) {
    logTagged(kTag, "get_list_created_sessions failed");
    return;
  }
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  if (!answer) {
    logTagged(kTag, "failed to parse json");
    return;
  }
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(answer.get(), "list");
  if (!cJSON_IsArray(list)) {
    logTagged(kTag, "list object not found");
    return;
  }
  const std::string portA = "port" + std::to_string(2 * i + 1);
  const std::string portB = "port" + std::to_string(2 * i + 2);
  ZorvixIPPort::StreamList recordsA;
  ZorvixIPPort::StreamList recordsB;
  const cJSON* session = nullptr;
  cJSON_ArrayForEach(session, list) {
    const char* direction = pollText(session, "direction");
    if (!direction) {
      logTagged(kTag, "type object not found");
      continue;
    }
    const std::string dir = direction;
    if (dir != "source" && dir != "destination") {
      logTagged(kTag, "invalid value for type object");
      continue;
    }
    const cJSON* streams = cJSON_GetObjectItemCaseSensitive(session, "streams");
    if (!cJSON_IsArray(streams)) {
      logTagged(kTag, "no stream list found");
      continue;
    }
    const bool sender = dir == "source";
    int linkOffset = 0;
    // The offset is looked for under two spellings, the second only if the first gives no whole
    // number. Only receivers carry it; with neither present the receiver is kept with offset 0.
    if (!sender && !pollInt(cJSON_GetObjectItemCaseSensitive(session, "link-offset"), linkOffset) &&
        !pollInt(cJSON_GetObjectItemCaseSensitive(session, "link_offset"), linkOffset)) {
      logTagged("ERROR - pollConnectionStatus", "Unable to find Link Offset Value");
      logTagged("Data:", "%s", jsonToString(session).c_str());
      linkOffset = 0;
    }
    const char* typeText = pollText(session, "type");
    const std::string type = typeText ? typeText : "";
    // Signal types are 1 for video, 2 for audio and 3 for anc. Any other type gives 0, gets no
    // channels below, and its records are dropped.
    const int signal = type == "audio" ? 2 : type == "video" ? 1 : type == "anc" ? 3 : 0;
    // The type's own name is the key of its details: a session of type "audio" keeps its codec and
    // format under "audio".
    const cJSON* typeObject = typeText ? cJSON_GetObjectItemCaseSensitive(session, typeText) : nullptr;
    // The channel list decodes to the port position and channels.
    const cJSON* channelList = cJSON_GetObjectItemCaseSensitive(session, "channel-list");
    // The ids are gathered once per session, because its endpoints share the same channel list.
    // Entries without a whole-number id are passed over.
    std::vector<int> ids;
    const cJSON* c = nullptr;
    cJSON_ArrayForEach(c, arrayOrNull(channelList)) {
      int id = 0;
      if (pollInt(cJSON_GetObjectItemCaseSensitive(c, "id"), id)) ids.push_back(id);
    }
    // Each endpoint becomes a record of its own, repeating the session's fields. A record that
    // fails a later check is simply not added, and the session's other endpoints still are.
    const cJSON* endpoint = nullptr;
    cJSON_ArrayForEach(endpoint, streams) {
      auto record = makeIOStream(sender ? ZorvixIOStream::kSender : ZorvixIOStream::kReceiver);
      if (const char* remote = pollText(session, "remote-id")) record->setRemoteId(remote);
      record->setSessionId(pollId(cJSON_GetObjectItemCaseSensitive(session, "id")));
      const cJSON* enable = cJSON_GetObjectItemCaseSensitive(session, "enable");
      // A session without the field counts as enabled; only an explicit false disables it.
      record->setEnable(!cJSON_IsFalse(enable));
      if (!sender) {
        if (const char* sdp = pollText(session, "sdp")) record->setSdp(sdp);
        record->setLinkOffset(linkOffset);
      }
      if (signal == 2) {
        if (const char* codec = pollText(typeObject, "codec")) record->setCodec(codec);
      }
      if (const char* format = pollText(typeObject, "format")) record->setFormat(format);
      if (const char* timing = pollText(typeObject, "timing-mode")) record->setTimingMode(timing);
      record->setSignalType(signal);
      if (sender && signal == 1) {
        const cJSON* adaptive = cJSON_GetObjectItemCaseSensitive(typeObject, "adaptive_input");
        std::set<std::string> rates;
        const cJSON* r = nullptr;
        const cJSON* accepted = cJSON_GetObjectItemCaseSensitive(adaptive, "accepted_rates");
        cJSON_ArrayForEach(r, arrayOrNull(accepted)) {
          if (cJSON_IsString(r) && r->valuestring) rates.insert(r->valuestring);
        }
        record->setAdaptiveInputRanges(rates);
        int latency = -1;
        const cJSON* given = cJSON_GetObjectItemCaseSensitive(adaptive, "latency");
        // A missing, fractional or out-of-range latency is replaced by 0 and logged; 127 is
        // accepted, 128 is not.
        if (!pollInt(given, latency) || latency < 0 || latency > 127) {
          logTagged("ZorvixIP::pollConnectionStatus",
                    "Provided value (%d) for Adaptive Sender Latency is out of the expected range (0-127), setting to "
                    "default value of (%d)",
                    cJSON_IsNumber(given) ? given->valueint : 0, 0);
          latency = 0;
        }
        record->setAdaptiveInputLatency(latency);
      }
      int interface = 0;
      if (!pollInt(cJSON_GetObjectItemCaseSensitive(endpoint, "network-interface-index"), interface)) {
        logTagged(kTag, "No network-interface-index");
        continue;
      }
      record->setRedundant(pollText(endpoint, "redundant-type") ? pollText(endpoint, "redundant-type") : "");
      int number = 0;
      // If the number is missing or not whole, the setter is not called and the record keeps its
      // initial value. The same holds for the payload type below.
      if (pollInt(path(endpoint, {"udp", "destination"}), number)) record->setUDPPort(number);
      if (const char* transport = pollText(cJSON_GetObjectItemCaseSensitive(endpoint, "ipv4"), "transport")) {
        record->setTransportIP(transport);
      }
      if (pollInt(path(endpoint, {"rtp", "payload-type"}), number)) record->setRTPPayload(number);
      record->setStreamId(pollId(cJSON_GetObjectItemCaseSensitive(endpoint, "id")));
      if (!cJSON_IsArray(channelList)) {
        logTagged(kTag, "Failed to parse stream channel list -- ");
        continue;
      }
      int position = 0;
      std::vector<int> channels;
      // Position comes from the first id, with 8 positions per processor. Video or anc id 10 on
      // processor 1 gives 10 % 8 + 1 + 8 = 11 and channel 0. Audio ids come in groups of 16: id 35
      // on processor 0 gives position 35 / 16 + 1 = 3 and channel 35 % 16 = 3. Further audio ids
      // add channels but do not move the position.
      if (!ids.empty() && (signal == 1 || signal == 3)) {
        position = ids[0] % 8 + 1 + 8 * i;
        channels = {0};
      } else if (!ids.empty() && signal == 2) {
        position = ids[0] / 16 + 1 + 8 * i;
        for (int id : ids) channels.push_back(id % 16);
      }
      if (channels.empty()) {
        logTagged(kTag, "Failed to parse stream channel list");
        continue;
      }
      record->setChannels(channels);
      const char* signalName = signal == 1 ? "sdi" : signal == 2 ? "audio" : "anc";
      // Channels are stored from 0 but named from 1, so a sender's audio id 35 on processor 0 ends
      // in "out[3].audio.ch4". The suffix for a secondary keeps its port id apart from that of its
      // primary, which would otherwise be the same.
      std::string name = getSlotName() + "." + (sender ? "out" : "in") + "[" + std::to_string(position) + "]." +
                         signalName + ".ch" + std::to_string(channels[0] + 1);
      if (record->getRedundant() == "secondary") name += ".secondary";
      record->setPortId(name);
      record->setName(name);
      (interface == 0 ? recordsA : recordsB).push_back(std::move(record));
    }
  }
  int resultA = 0;
  int resultB = 0;
  bool redundant = false;
  std::vector<cJSON*> notifications;
  {
    // Both ports are reconciled under one hold of the lock, so no other thread can see one updated
    // and the other not. The redundancy setting is read in the same hold to match that state.
    std::lock_guard<std::mutex> lock(portsLock_);
    resultA = ports_.at(portA)->reconcileStreams(recordsA);
    resultB = ports_.at(portB)->reconcileStreams(recordsB);
    redundant = ports_.at(portA)->isRedundant();
  }
  if (resultA == 0 && resultB == 0) return;
  // Results 1 and 3 ask for a save; any other nonzero result only leads to the notifications
  // below.
  if (resultA == 1 || resultA == 3 || resultB == 1 || resultB == 3) {
    logTagged("ZorvixIP::pollConnectionStatus", "WRITE FILE REQUEST - Change due to query");
    if (options_.scheduleSave) options_.scheduleSave();
  }
  if (!options_.streamListChanged) return;
  auto sessionsOf = [](const ZorvixIPPort::StreamList& records, int direction) {
    std::vector<std::string> sessions;
    for (const auto& r : records) {
      if (r->getStreamType() == direction) sessions.push_back(r->getSessionId());
    }
    return sessions;
  };
  for (int direction : {ZorvixIOStream::kReceiver, ZorvixIOStream::kSender}) {
    // A redundant pair is reported as one object in the first port's name, even if only one port
    // changed. It is created with an empty data array, which then takes the second port's entries
    // followed by the first's.
    if (redundant) {
      cJSON* object = portListObject(portA, direction, {}, portA);
      cJSON* data = cJSON_GetObjectItemCaseSensitive(object, "data");
      for (const auto& [key, records] : {std::pair<std::string, const ZorvixIPPort::StreamList*>{portB, &recordsB},
                                         std::pair<std::string, const ZorvixIPPort::StreamList*>{portA, &recordsA}}) {
        CJSONPtr part(portListObject(key, direction, sessionsOf(*records, direction), key));
        cJSON* entry = nullptr;
        // Entries are detached before they are added, since a cJSON item can have only one parent.
        // Otherwise freeing the temporary object would also free entries now held by the combined
        // one.
        cJSON* entries = cJSON_GetObjectItemCaseSensitive(part.get(), "data");
        while ((entry = cJSON_DetachItemFromArray(entries, 0)) != nullptr) cJSON_AddItemToArray(data, entry);
      }
      options_.streamListChanged(object);
      continue;
    }
    // Without redundancy each port is reported separately, and only if its own reconciliation
    // changed something. The callback takes ownership of the object.
    if (resultB != 0) options_.streamListChanged(portListObject(portB, direction, sessionsOf(recordsB, direction), portB));
    if (resultA != 0) options_.streamListChanged(portListObject(portA, direction, sessionsOf(recordsA, direction), portA));
  }
}

// Builds the list from the ports' current records, not from the polled ones: each session id is
// looked up again, and one that is no longer found is left out. The caller owns the returned
// object.
cJSON* ZorvixIP::portListObject(const std::string& portKey, int direction, const std::vector<std::string>& sessions,
                                const std::string& ownerKey) {
  const char* list = direction == ZorvixIOStream::kSender ? "senders" : "receivers";
  // The index counts from 0 and the id's port from 1: "port3" gives p = 2, so the oid contains
  // "ip_port.2" while the id ends in ".port3". The character arithmetic relies on a single-digit
  // port number.
  const int p = portKey.size() == 5 ? portKey[4] - '1' : 0;
  const int slot = options_.slotIndex ? options_.slotIndex(getSlotName()) : getSlotNumber();
  (void)ownerKey;
  const std::string oid =
      "params.frameslots." + std::to_string(slot) + ".ip_port." + std::to_string(p) + "." + list;
  const std::string id = getSlotName() + ".port" + std::to_string(p + 1);
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "oid", oid.c_str());
  cJSON_AddStringToObject(object, "oidParam", list);
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON* data = cJSON_AddArrayToObject(object, "data");
  for (const std::string& session : sessions) {
    std::string key;
    std::unique_ptr<ZorvixIOStream> stream = findStreamBySession(session, key);
    if (!stream) continue;
    cJSON* entry = stream->toJSON(false);
    cJSON_AddStringToObject(entry, "operation", "query");
    cJSON_AddBoolToObject(entry, "success", true);
    cJSON_AddStringToObject(entry, "oidParam", list);
    cJSON_AddStringToObject(entry, "oid", oid.c_str());
    cJSON_AddStringToObject(entry, "id", id.c_str());
    cJSON_AddItemToArray(data, entry);
  }
  return object;
}

// Replaces the alarms of each session in the reply and puts the worst one on its stream. Sessions
// missing from the reply are not touched here; their alarms go when expireAlarms finds them too
// old.
void ZorvixIP::pollSessionStatus(int i) {
  std::string reply;
  if (connection(i).executeCommand("get_session_status", "", reply) != 0 || reply == "ERROR") return;
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(answer.get(), "list");
  std::vector<std::pair<std::string, std::unique_ptr<ZorvixIOStream>>> changed;
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, arrayOrNull(list)) {
    const std::string id = pollId(cJSON_GetObjectItemCaseSensitive(entry, "id"));
    if (id.empty()) continue;
    // The old alarms go first, so one the processor no longer reports disappears at once instead
    // of waiting to expire.
    alarms_.removeFor(id);
    const cJSON* reported = cJSON_GetObjectItemCaseSensitive(entry, "alarms");
    const cJSON* a = nullptr;
    cJSON_ArrayForEach(a, arrayOrNull(reported)) {
      const char* level = pollText(a, "level");
      const char* description = pollText(a, "description");
      const char* severity = pollText(a, "severity");
      alarms_.addOrRefresh(IPAlarm(level ? level : "", description ? description : "", severity ? severity : "", 0,
                                   id, "ipStream", alarms_.now()));
    }
    IPAlarm worst;
    alarms_.worstFor(id, worst);
    // Taken anew for each session and released at the end of its turn, so other threads can reach
    // the ports between sessions.
    std::lock_guard<std::mutex> lock(portsLock_);
    for (const auto& [key, port] : ports_) {
      ZorvixIOStream* stream = port->findStreamBySession(id);
      // A result of 0 means the stream already showed this alarm, so an unchanged alarm is not
      // announced again in every cycle.
      if (!stream || stream->setAlarm(worst) == 0) continue;
      logTagged("updateUIStreamAlarm", "ID: %s - changed %s", id.c_str(), worst.toText().c_str());
      changed.emplace_back(key, copyIOStream(*stream));
      break;
    }
  }
  // The callback gets copies, because the ports lock is free by now and the real stream may
  // already have been changed or deleted.
  for (const auto& [key, stream] : changed) {
    if (options_.streamChanged) options_.streamChanged(getSlotName(), key, *stream);
  }
}

// Clears alarms that have not been refreshed in time, for example because a processor is not ready
// and its session status is not polled. With the default 15-second period and 30-second maximum
// age, a session reported in every cycle is normally refreshed before its alarms run out.
void ZorvixIP::expireAlarms() {
  std::vector<std::string> removed;
  alarms_.expire(options_.alarmMaximumAge.count(), removed);
  std::vector<std::pair<std::string, std::unique_ptr<ZorvixIOStream>>> changed;
  {
    std::lock_guard<std::mutex> lock(portsLock_);
    for (const std::string& id : removed) {
      for (const auto& [key, port] : ports_) {
        // An id whose stream has since been deleted matches no port and is passed over. Otherwise
        // the first port holding the session settles it, and a copy is kept for notification only
        // if the alarm really changed.
        ZorvixIOStream* stream = port->findStreamBySession(id);
        if (!stream) continue;
        IPAlarm cleared;
        cleared.clear();
        if (stream->setAlarm(cleared) == 0) break;
        changed.emplace_back(key, copyIOStream(*stream));
        break;
      }
    }
  }
  for (const auto& [key, stream] : changed) {
    if (options_.streamChanged) options_.streamChanged(getSlotName(), key, *stream);
  }
}

}  // namespace zorvix::boards
