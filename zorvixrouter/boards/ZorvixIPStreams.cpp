// The IP board's stream commands: a user's stream item becomes an add,
// update or "session_remove" command on the port's processor, redundant
// pairs travel as one session, and what the processor assigns is written
// back into the item; after a processor restart its streams are sent again.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/IpIdFixups.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/ZorvixIP.h"

namespace zorvix::boards {

namespace {

// The pointer belongs to the object and dies when that member is replaced or the object is
// deleted. An empty string still gives a non-null pointer, so callers can tell it from a missing
// member.
const char* textOf(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// Returns a copy that survives later changes to the object. With the default fallback, a missing
// member and an empty one look the same.
std::string textOr(const cJSON* object, const char* key, const char* fallback = "") {
  const char* text = textOf(object, key);
  return text ? text : fallback;
}

// A whole number member within [low, high]; false (nothing read) otherwise.
bool wholeNumber(const cJSON* object, const char* key, double& out, double low = -9007199254740992.0,
                 double high = 9007199254740992.0) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // The range test is negated as a whole so that NaN fails it too. For "udpport" with 0 to 65535,
  // 5004 passes, while 5004.5 and 70000 leave out untouched. The default bounds are 2 to the power
  // 53, up to which a double holds every whole number exactly.
  if (!cJSON_IsNumber(item) || !(item->valuedouble >= low && item->valuedouble <= high) ||
      std::floor(item->valuedouble) != item->valuedouble) {
    return false;
  }
  out = item->valuedouble;
  return true;
}

// A processor id (number or text) as decimal text; "" for anything else.
std::string idText(const cJSON* item) {
  // Text passes through unchecked, so the result is decimal only when the processor sent digits.
  if (cJSON_IsString(item) && item->valuestring) return item->valuestring;
  if (cJSON_IsNumber(item) && std::floor(item->valuedouble) == item->valuedouble &&
      std::fabs(item->valuedouble) <= 9007199254740992.0) {
    char text[32];
    // "%.0f" prints neither exponent nor fraction, and the limit above keeps the text to 16 digits
    // and a sign, well inside the buffer.
    std::snprintf(text, sizeof text, "%.0f", item->valuedouble);
    return text;
  }
  return "";
}

// Takes ownership of value. Replacing matters because cJSON_AddItemToObject would append a second
// member of the same name, and a lookup would go on finding the old one.
void setMember(cJSON* object, const char* key, cJSON* value) {
  if (cJSON_GetObjectItemCaseSensitive(object, key)) {
    cJSON_ReplaceItemInObjectCaseSensitive(object, key, value);
  } else {
    cJSON_AddItemToObject(object, key, value);
  }
}

// The second dot-separated part of a text; "" without one.
std::string portPartOf(const std::string& text) {
  const std::vector<std::string> parts = splitString(text, '.');
  return parts.size() >= 2 ? parts[1] : "";
}

// c = (n - 1) mod 8 for the number in brackets of the portid's second part
// ("out[10]" gives 1); false when there is none.
bool channelBase(const std::string& portId, int& c) {
  const std::string part = portPartOf(portId);
  const size_t open = part.find('[');
  if (open == std::string::npos) return false;
  const char* digits = part.c_str() + open + 1;
  char* end = nullptr;
  // For "out[10]" n is 10 and (10 - 1) % 8 is 1; "out[8]" gives 7 and "out[9]" starts again at 0.
  // Brackets without digits leave end at digits and are refused, and a number too long for strtol
  // is clamped and then fails the range test.
  const long n = std::strtol(digits, &end, 10);
  if (end == digits || n < -100000 || n > 100000) return false;
  c = int((n - 1) % 8);
  return true;
}

// Returns a new array for the caller to own, empty when the portid has no bracketed number. Video
// and ancillary streams get the single entry c. Audio channels are offset by 16 per c, so
// "out[10]" with channels 0 and 1 gives 16 and 17. Other signal types are numbered like audio in a
// user command but stay empty in the restore form.
cJSON* channelList(const std::string& portId, int signalType, const std::vector<int>& channels, bool restoreForm) {
  cJSON* list = cJSON_CreateArray();
  int c = 0;
  if (!channelBase(portId, c)) return list;
  if (signalType == ZorvixIOStream::kVideo || signalType == ZorvixIOStream::kAncillary) {
    cJSON_AddItemToArray(list, cJSON_CreateNumber(c));
  } else if (!restoreForm || signalType == ZorvixIOStream::kAudio) {
    for (int k : channels) cJSON_AddItemToArray(list, cJSON_CreateNumber(c * 16 + k));
  }
  return list;
}

// The index is the port's place within its processor's pair: port1 and port2 belong to one
// processor, port3 and port4 to the next. Any other key, even an empty one, also gives 1.
int interfaceIndex(const std::string& portKey) { return portKey == "port1" || portKey == "port3" ? 0 : 1; }

// The name serves both as the key of the settings object and as the session's "type". Null makes
// the callers leave out both.
const char* typeName(int signalType) {
  switch (signalType) {
    case ZorvixIOStream::kVideo: return "video";
    case ZorvixIOStream::kAudio: return "audio";
    case ZorvixIOStream::kAncillary: return "anc";
    default: return nullptr;
  }
}

// The item's "success", "error_string", "error_code" and "auxmsg" from a
// processor's reply; nothing when the reply is not JSON.
void copyResult(const cJSON* reply, cJSON* item) {
  if (!reply || !item) return;
  const cJSON* success = cJSON_GetObjectItemCaseSensitive(reply, "success");
  // Only an explicit false counts as failure; a reply without "success" is recorded as true.
  if (!cJSON_IsFalse(success)) {
    setMember(item, "success", cJSON_CreateTrue());
    return;
  }
  setMember(item, "success", cJSON_CreateFalse());
  if (const char* error = textOf(reply, "error_string")) setMember(item, "error_string", cJSON_CreateString(error));
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(reply, "error");
  if (cJSON_IsNumber(code)) setMember(item, "error_code", cJSON_CreateNumber(code->valuedouble));
  const cJSON* aux = cJSON_GetObjectItemCaseSensitive(reply, "auxmsg");
  if (cJSON_IsArray(aux)) {
    // Each line is followed by a comma and a newline, the last one included, so "a" and "b" become
    // "a,\nb,\n".
    std::string joined;
    const cJSON* line = nullptr;
    cJSON_ArrayForEach(line, aux) {
      if (cJSON_IsString(line) && line->valuestring) joined += std::string(line->valuestring) + ",\n";
    }
    setMember(item, "auxmsg", cJSON_CreateString(joined.c_str()));
  }
}

// The session of an add (first of an array) or update (an object) reply.
const cJSON* replySession(const cJSON* reply, bool array) {
  const cJSON* session = cJSON_GetObjectItemCaseSensitive(reply, "session");
  if (array) return cJSON_IsArray(session) ? cJSON_GetArrayItem(session, 0) : nullptr;
  return cJSON_IsObject(session) ? session : nullptr;
}

// The index is the endpoint's position in the request: 0 for the item itself, 1 for its secondary.
// Missing data along the way ends as "".
std::string streamIdAt(const cJSON* session, int index) {
  const cJSON* streams = cJSON_GetObjectItemCaseSensitive(session, "streams");
  return idText(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(streams, index), "id"));
}

}  // namespace

// ---- item form -----------------------------------------------------------------

void ZorvixIP::addStreamToPayload(const cJSON* item, cJSON* streams) {
  constexpr const char* kTag = "ERROR - addStreamToPayload: ";
  cJSON* endpoint = cJSON_CreateObject();
  // Attached to the array before any check, so the early returns below leak nothing but do leave a
  // partial endpoint in the payload.
  cJSON_AddItemToArray(streams, endpoint);
  const char* portId = textOf(item, "portid");
  if (!portId) {
    logTagged(kTag, "Unable to determine \"portid\"");
    return;
  }
  cJSON_AddStringToObject(endpoint, "name", portId);
  // Only presence matters here; the value is read in translatePluffStreamCmd and sendSession.
  if (!textOf(item, "cmdtype")) {
    logTagged(kTag, "Unable to determine \"cmdtype\"");
    return;
  }
  double number = 0;
  // One port number serves as both source and destination. A missing or out-of-range value leaves
  // out the whole "udp" object.
  if (wholeNumber(item, "udpport", number, 0, 65535)) {
    cJSON* udp = cJSON_AddObjectToObject(endpoint, "udp");
    cJSON_AddNumberToObject(udp, "destination", number);
    cJSON_AddNumberToObject(udp, "source", number);
  }
  if (const char* transport = textOf(item, "transportip")) {
    cJSON_AddStringToObject(cJSON_AddObjectToObject(endpoint, "ipv4"), "transport", transport);
  }
  if (wholeNumber(item, "rtp_payload", number, 0, 127)) {
    cJSON_AddNumberToObject(cJSON_AddObjectToObject(endpoint, "rtp"), "payload-type", number);
  }
  const std::string streamId = textOr(item, "streamid");
  // An add never carries a stream id, even when the item still holds an old one, because the id is
  // taken from the reply afterwards.
  if (textOr(item, "operation") != "add" && !streamId.empty()) cJSON_AddStringToObject(endpoint, "id", streamId.c_str());
  // The port comes from the item's "id", not its "portid": a second part of "port3" gives
  // interface 0.
  cJSON_AddNumberToObject(endpoint, "network-interface-index", interfaceIndex(portPartOf(textOr(item, "id"))));
  const std::string redundant = textOr(item, "redundant");
  if (!redundant.empty()) cJSON_AddStringToObject(endpoint, "redundant-type", redundant.c_str());
}

void ZorvixIP::translatePluffStreamCmd(const cJSON* item, const cJSON* secondary, cJSON* session) {
  const std::string portId = textOr(item, "portid");
  cJSON_AddStringToObject(session, "name", portId.c_str());
  const std::string sessionId = textOr(item, "sessionid");
  if (!sessionId.empty()) cJSON_AddStringToObject(session, "session-id", sessionId.c_str());
  cJSON* streams = cJSON_AddArrayToObject(session, "streams");
  // The item's endpoint must come first and the secondary's second, because sendSession reads the
  // assigned stream ids back by these positions.
  addStreamToPayload(item, streams);
  if (secondary) addStreamToPayload(secondary, streams);
  const bool sender = textOr(item, "cmdtype") == "sender";
  double number = 0;
  if (!sender) {
    // Both spellings are accepted, the underscore form first. When neither holds a valid value,
    // the session is still sent, without a link offset.
    if (wholeNumber(item, "link_offset", number, 0, ZorvixIOStream::kMaxLinkOffset) ||
        wholeNumber(item, "link-offset", number, 0, ZorvixIOStream::kMaxLinkOffset)) {
      cJSON_AddNumberToObject(session, "link-offset", number);
    } else {
      logTagged("ERROR - translatePluffStreamCmd", "Unable to find \"link-offset\" value");
    }
  }
  // Type 0 stands in when the member is missing or not a whole number from 0 to 3.
  int type = 0;
  if (wholeNumber(item, "type", number, 0, 3)) type = int(number);
  const char* name = typeName(type);
  if (name) {
    cJSON* object = cJSON_AddObjectToObject(session, name);
    if (type == ZorvixIOStream::kAudio) {
      if (const char* codec = textOf(item, "codec")) cJSON_AddStringToObject(object, "codec", codec);
    } else {
      if (const char* format = textOf(item, "format")) cJSON_AddStringToObject(object, "format", format);
      if (!sender) {
        if (const char* timing = textOf(item, "timing_mode")) cJSON_AddStringToObject(object, "timing-mode", timing);
      } else if (type == ZorvixIOStream::kVideo) {
        cJSON* adaptive = cJSON_AddObjectToObject(object, "adaptive_input");
        if (wholeNumber(item, "adaptive_input_latency", number, 0, 2147483647.0)) {
          cJSON_AddNumberToObject(adaptive, "latency", number);
        }
        const cJSON* ranges = cJSON_GetObjectItemCaseSensitive(item, "adaptive_input_ranges");
        // The item keeps its own ranges, so the session needs a deep copy; sharing the node would
        // have both trees free it.
        if (ranges) cJSON_AddItemToObject(adaptive, "accepted_rates", cJSON_Duplicate(ranges, true));
      }
    }
    cJSON_AddStringToObject(session, "type", name);
  }
  std::vector<int> channels;
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(item, "channels");
  const cJSON* channel = nullptr;
  const cJSON* channelArray = cJSON_IsArray(list) ? list : nullptr;
  cJSON_ArrayForEach(channel, channelArray) {
    // Invalid entries are dropped one by one and the rest of the list is kept.
    if (cJSON_IsNumber(channel) && channel->valuedouble >= 0 && channel->valuedouble <= 1023 &&
        std::floor(channel->valuedouble) == channel->valuedouble) {
      channels.push_back(int(channel->valuedouble));
    }
  }
  // Without a portid, a "type" and a "channels" array the list goes out empty. This holds for
  // video too, although its one entry is worked out from the portid alone.
  const bool complete = !portId.empty() && cJSON_GetObjectItemCaseSensitive(item, "type") && cJSON_IsArray(list);
  cJSON_AddItemToObject(session, "channel-list",
                        complete ? channelList(portId, type, channels, false) : cJSON_CreateArray());
}

// ---- commands ------------------------------------------------------------------

int ZorvixIP::executeCommand(const std::string& portName, cJSON* item, const cJSON* items) {
  // Finds the secondary half of a redundant pair, then sends one command for both. Returns 0 for
  // an item that is not an object or an operation it does not know.
  if (!cJSON_IsObject(item)) return 0;
  const int processor = processorOfPort(portName);
  // Raised before waiting for the lock, so the processor already counts as busy while the command
  // queues. This method does not lower it again; restoreStreamsLocked does so at its end.
  busy_[size_t(processor)] = true;
  // Held through the whole exchange with the processor, so user commands and restoreStreams never
  // interleave.
  std::lock_guard<std::mutex> lock(commandLock_);
  const std::string redundant = textOr(item, "redundant", "none");
  cJSON* secondary = nullptr;
  if (redundant == "primary") {
    const std::string portId = textOr(item, "portid");
    cJSON* candidate = nullptr;
    const cJSON* itemArray = cJSON_IsArray(items) ? items : nullptr;
    cJSON_ArrayForEach(candidate, itemArray) {
      const char* otherId = textOf(candidate, "portid");
      // The secondary is the first other item marked "secondary" whose portid begins with the
      // primary's portid. If there is none, the command still goes out with a single endpoint.
      if (candidate != item && otherId && std::string(otherId).rfind(portId, 0) == 0 &&
          textOr(candidate, "redundant") == "secondary") {
        secondary = candidate;
        break;
      }
    }
    if (!secondary) logTagged("ZorvixIP", "ZorvixIP::executeCommand problem getting secondary stream");
  }
  const ZorvixIpBoardConnection& link = getConnectionForPort(portName);
  const std::string operation = textOr(item, "operation");
  // A secondary item reports 1 without sending anything, because the primary's command carries its
  // endpoint.
  if (operation == "add") return redundant == "secondary" ? 1 : executeAddStream(item, secondary, link);
  if (operation == "delete") return redundant == "secondary" ? 1 : executeDeleteStream(item, link);
  if (operation == "set") {
    return redundant == "none" || redundant == "primary" ? executeUpdateStream(item, secondary, link) : 1;
  }
  return 0;
}

// Translates the items, sends the session, then writes ids and outcome back into both. The return
// value follows link.executeCommand alone; a refusal by the processor shows only in the items'
// "success" and error members.
int ZorvixIP::sendSession(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link, bool add) {
  const bool sender = textOr(item, "cmdtype") == "sender";
  const std::string command = std::string(add ? "add_" : "update_") + (sender ? "sender" : "receiver");
  CJSONPtr session(cJSON_CreateObject());
  translatePluffStreamCmd(item, secondary, session.get());
  std::string payload;
  if (add) {
    CJSONPtr array(cJSON_CreateArray());
    // release hands the session to the array, which now frees it; keeping it in the CJSONPtr would
    // free it twice.
    cJSON_AddItemToArray(array.get(), session.release());
    payload = jsonToString(array);
  } else {
    // The processor takes its ids as numbers.
    idTextsToNumbers(session.get(), "session-id");
    idTextsToNumbers(session.get(), "id");
    payload = jsonToString(session);
  }
  logTagged(add ? "executeAddStream - ZorvixIP req" : "ZorvixIP update req", "%s", payload.c_str());
  std::string reply;
  const bool ok = link.executeCommand(command, payload, reply) == 0;
  logTagged(add ? "executeAddStream - ZorvixIP reply" : "ZorvixIP update reply", "%s", reply.c_str());
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  if (ok) {
    const cJSON* s = replySession(answer.get(), add);
    const std::string sessionId = idText(cJSON_GetObjectItemCaseSensitive(s, "session-id"));
    // Without a session id in the reply, the items keep the ids they had.
    if (!sessionId.empty()) {
      setMember(item, "sessionid", cJSON_CreateString(sessionId.c_str()));
      setMember(item, "streamid", cJSON_CreateString(streamIdAt(s, 0).c_str()));
      if (secondary) {
        setMember(secondary, "sessionid", cJSON_CreateString(sessionId.c_str()));
        // Both halves share the session id, but each takes the stream id at its own position.
        setMember(secondary, "streamid", cJSON_CreateString(streamIdAt(s, 1).c_str()));
      }
    }
  }
  // Runs even when the command failed, so any error text in the reply still reaches the items. A
  // null secondary is ignored.
  copyResult(answer.get(), item);
  copyResult(answer.get(), secondary);
  return ok ? 1 : 0;
}

int ZorvixIP::executeAddStream(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link) {
  return sendSession(item, secondary, link, true);
}

int ZorvixIP::executeUpdateStream(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link) {
  return sendSession(item, secondary, link, false);
}

int ZorvixIP::executeDeleteStream(cJSON* item, const ZorvixIpBoardConnection& link) {
  constexpr const char* kTag = "ZorvixIP::executeDeleteStream";
  const char* session = textOf(item, "sessionid");
  if (!session) {
    logTagged("executeDeleteStream", "Unable to determine \"sessionid\"");
    return 0;
  }
  const std::string sessionId = session;
  // An empty id means there is no session to remove, so this counts as done and nothing is sent. A
  // missing member, just above, is an error instead.
  if (sessionId.empty()) return 1;
  CJSONPtr request(cJSON_CreateObject());
  cJSON_AddStringToObject(request.get(), "id", sessionId.c_str());
  idTextsToNumbers(request.get(), "id");
  const std::string payload = jsonToString(request);
  logTagged("-> ", "%s", payload.c_str());
  std::string reply;
  // The return value is not used; the reply decides. An empty reply parses to null and ends in the
  // missing-objects branch below.
  link.executeCommand("session_remove", payload, reply);
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* success = cJSON_GetObjectItemCaseSensitive(answer.get(), "success");
  const char* errorText = textOf(answer.get(), "error_string");
  const cJSON* error = cJSON_GetObjectItemCaseSensitive(answer.get(), "error");
  // Stricter than copyResult: all three members must be present with the right type, even on
  // success.
  if (!cJSON_IsBool(success) || !errorText || !cJSON_IsNumber(error)) {
    logTagged(kTag, "Missing the following objects in JSON reply message ['success',  'error_string', 'error'] Reply: ");
    logTagged("-> ", "%s", reply.c_str());
    return 0;
  }
  setMember(item, "success", cJSON_CreateBool(cJSON_IsTrue(success)));
  setMember(item, "error_string", cJSON_CreateString(errorText));
  setMember(item, "error", cJSON_CreateNumber(error->valuedouble));
  // Success needs both the flag and an empty error text. The local list is not touched on this
  // path.
  if (cJSON_IsTrue(success) && *errorText == '\0') {
    logTagged(kTag, "Successfully removed stream with session id: %s", sessionId.c_str());
    return 1;
  }
  logTagged(kTag, "Error occurred with command \"%s\" with sessionid: '%s' due to error: %s", "session_remove",
            sessionId.c_str(), errorText);
  // Code -16 is taken to mean that the processor does not know the session. The local stream is
  // then stale, and deleting it here lets the request still end in 1; any other code leaves it in
  // place.
  if (error->valuedouble != -16) return 0;
  logTagged(kTag, "Stream with Session ID: %s does not exist on SOC", sessionId.c_str());
  std::string portKey;
  std::unique_ptr<ZorvixIOStream> local = findStreamBySession(sessionId, portKey);
  if (local && deleteStreamByPortId(portKey, local->getStreamType(), local->getPortId())) {
    logTagged(kTag, "Removed stream with Session ID: %s that was not present on SOC", sessionId.c_str());
    return 1;
  }
  logTagged(kTag, "Unable to remove stream with Session ID: %s", sessionId.c_str());
  return 0;
}

// Returns a copy because the ports lock ends with this method, after which a pointer into a port's
// list could dangle. portKey is written only when a stream is found.
std::unique_ptr<ZorvixIOStream> ZorvixIP::findStreamBySession(const std::string& sessionId, std::string& portKey) {
  std::lock_guard<std::mutex> lock(portsLock_);
  for (const auto& [key, p] : ports_) {
    const ZorvixIOStream* found = p->findStreamBySession(sessionId);
    if (!found) continue;
    portKey = key;
    return copyIOStream(*found);
  }
  return nullptr;
}

// ---- restore form --------------------------------------------------------------

cJSON* ZorvixIP::streamEndpoint(const ZorvixIOStream& stream, const std::string& portKey) {
  // The restore counterpart of addStreamToPayload, built from a stored stream. It carries no
  // stream id, since the processor assigns a new one, and an empty portKey leaves out the
  // interface index.
  cJSON* endpoint = cJSON_CreateObject();
  cJSON_AddStringToObject(endpoint, "name", stream.getPortId().c_str());
  cJSON_AddStringToObject(cJSON_AddObjectToObject(endpoint, "ipv4"), "transport", stream.getTransportIP().c_str());
  cJSON* udp = cJSON_AddObjectToObject(endpoint, "udp");
  cJSON_AddNumberToObject(udp, "destination", stream.getUDPPort());
  cJSON_AddNumberToObject(udp, "source", stream.getUDPPort());
  if (!stream.getRedundant().empty()) cJSON_AddStringToObject(endpoint, "redundant-type", stream.getRedundant().c_str());
  if (!portKey.empty()) cJSON_AddNumberToObject(endpoint, "network-interface-index", interfaceIndex(portKey));
  return endpoint;
}

// Builds the session for a restore from the stored stream, with the partner supplying only its
// endpoint. The caller owns the result.
cJSON* ZorvixIP::streamToBoardObject(const ZorvixIOStream& stream, const std::string& portKey,
                                     const ZorvixIOStream* partner, const std::string& partnerKey) {
  cJSON* session = cJSON_CreateObject();
  cJSON_AddStringToObject(session, "name", stream.getName().c_str());
  if (!stream.getSessionId().empty()) cJSON_AddStringToObject(session, "session-id", stream.getSessionId().c_str());
  if (!stream.getRemoteId().empty()) cJSON_AddStringToObject(session, "remote-id", stream.getRemoteId().c_str());
  cJSON_AddBoolToObject(session, "enable", stream.getEnable());
  if (!stream.getSdp().empty()) cJSON_AddStringToObject(session, "sdp", stream.getSdp().c_str());
  // The bracketed number is read from the stream's name here, and the restore form gives no
  // channels to types other than video, audio and ancillary.
  cJSON_AddItemToObject(session, "channel-list",
                        channelList(stream.getName(), stream.getSignalType(), stream.getChannels(), true));
  if (stream.isReceiver()) cJSON_AddNumberToObject(session, "link-offset", stream.getLinkOffset());
  const int type = stream.getSignalType();
  if (const char* name = typeName(type)) {
    cJSON* object = cJSON_AddObjectToObject(session, name);
    if (type == ZorvixIOStream::kAudio) {
      cJSON_AddStringToObject(object, "codec", stream.getCodec().c_str());
    } else {
      cJSON_AddStringToObject(object, "format", stream.getFormat().c_str());
      if (stream.isReceiver()) {
        cJSON_AddStringToObject(object, "timing-mode", stream.getTimingMode().c_str());
      } else if (type == ZorvixIOStream::kVideo) {
        cJSON* adaptive = cJSON_AddObjectToObject(object, "adaptive_input");
        cJSON_AddNumberToObject(adaptive, "latency", stream.getAdaptiveInputLatency());
        cJSON* rates = cJSON_AddArrayToObject(adaptive, "accepted_rates");
        for (const std::string& r : stream.getAdaptiveInputRanges()) cJSON_AddItemToArray(rates, cJSON_CreateString(r.c_str()));
      }
    }
    cJSON_AddStringToObject(session, "type", name);
  }
  cJSON* streams = cJSON_AddArrayToObject(session, "streams");
  // Own endpoint first, partner second; restorePort matches the stream ids in the reply by this
  // order.
  cJSON_AddItemToArray(streams, streamEndpoint(stream, portKey));
  if (partner) cJSON_AddItemToArray(streams, streamEndpoint(*partner, partnerKey));
  return session;
}

void ZorvixIP::restorePort(const std::string& x, const std::string& y, int direction) {
  // Copies: the commands go out without the ports lock.
  std::vector<std::unique_ptr<ZorvixIOStream>> streams;
  // Runs parallel to streams: the same index holds the partner's copy, or null when there is none.
  std::vector<std::unique_ptr<ZorvixIOStream>> partners;
  {
    std::lock_guard<std::mutex> lock(portsLock_);
    ZorvixIPPort* px = port(x);
    ZorvixIPPort* py = port(y);
    for (int i = 0; px && i < px->getStreamCount(direction); ++i) {
      const ZorvixIOStream* s = px->getStream(direction, i);
      // Secondaries are skipped because they travel with their primary, which is picked up when
      // the other port of the pair is restored.
      if (!s || s->getRedundant() == "secondary") continue;
      auto copy = makeIOStream(direction);
      copy->copyFrom(*s);
      // The pair is matched by the old session id, so this lookup must happen before new ids are
      // stored.
      const ZorvixIOStream* p = s->getRedundant() == "primary" && py ? py->findPartner(direction, *s) : nullptr;
      std::unique_ptr<ZorvixIOStream> partner;
      if (p) {
        partner = makeIOStream(direction);
        partner->copyFrom(*p);
      }
      streams.push_back(std::move(copy));
      partners.push_back(std::move(partner));
    }
  }
  const ZorvixIpBoardConnection& link = getConnectionForPort(x);
  const char* command = direction == ZorvixIOStream::kSender ? "add_sender" : "add_receiver";
  for (size_t i = 0; i < streams.size(); ++i) {
    ZorvixIOStream& s = *streams[i];
    ZorvixIOStream* p = partners[i].get();
    CJSONPtr array(cJSON_CreateArray());
    cJSON_AddItemToArray(array.get(), streamToBoardObject(s, x, p, p ? y : ""));
    idTextsToNumbers(array.get(), "session-id");
    std::string reply;
    // A failed stream keeps its old ids, and the loop goes on with the next one.
    if (link.executeCommand(command, jsonToString(array), reply) != 0) continue;
    CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
    const cJSON* session = replySession(answer.get(), true);
    const std::string sessionId = idText(cJSON_GetObjectItemCaseSensitive(session, "session-id"));
    const std::string oldPortId = s.getPortId();
    s.setSessionId(sessionId);
    s.setStreamId(streamIdAt(session, 0));
    // The ports lock was released during the exchange, so the new ids are written back by portid
    // rather than through an index or pointer that may be out of date.
    updateStreamByPortId(x, direction, oldPortId, &s);
    if (options_.streamChanged) options_.streamChanged(getSlotName(), x, s);
    // The partner takes the same new session id, so later searches by session still find both
    // halves.
    if (p) {
      p->setSessionId(sessionId);
      p->setStreamId(streamIdAt(session, 1));
      updateStreamByPortId(y, direction, p->getPortId(), p);
      if (options_.streamChanged) options_.streamChanged(getSlotName(), y, *p);
    }
  }
}

void ZorvixIP::restoreStreams(int processor) {
  if (processor < 0 || processor >= kProcessors) return;
  // Keeps user commands out until the whole restore is done. Code that already holds commandLock_
  // must call restoreStreamsLocked directly, since locking a std::mutex twice on one thread is not
  // allowed.
  std::lock_guard<std::mutex> lock(commandLock_);
  restoreStreamsLocked(processor);
}

void ZorvixIP::restoreStreamsLocked(int processor) {
  // Processor 0 gives port1 and port2, processor 1 gives port3 and port4.
  const std::string a = "port" + std::to_string(2 * processor + 1);
  const std::string b = "port" + std::to_string(2 * processor + 2);
  busy_[size_t(processor)] = true;
  // Each direction needs both calls, because a primary may sit on either port and restorePort
  // sends only the non-secondary streams of its first argument. Senders on both ports go before
  // any receiver.
  restorePort(b, a, ZorvixIOStream::kSender);
  restorePort(a, b, ZorvixIOStream::kSender);
  restorePort(b, a, ZorvixIOStream::kReceiver);
  restorePort(a, b, ZorvixIOStream::kReceiver);
  busy_[size_t(processor)] = false;
}

}  // namespace zorvix::boards
