/*
 * Answers the commands of an IP board processor out of memory. answer() parses the payload, picks
 * a handler by command name, and the handler reads or changes the sessions, their alarms or the
 * stored parameters and gives the reply as JSON text. Sessions are turned into their listed form
 * on arrival, so a listing merely copies them. Alarms sit in a map of their own under the same
 * session ids and are joined in when the status is asked for. Replies built as trees end in
 * success(), which puts "success" after the other members.
 */
#include "sim/ipboard/ProcessorState.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace zorvix::sim {

namespace {

// Sent as this literal text, spaces included, while replies printed from a tree have none; a test
// comparing whole replies sees the difference.
const char* kNotFound = R"({"success": false, "error_string": "not found", "error": -16})";

// A whole number member (the processor's ids are numbers); -1 when absent.
long idOf(const cJSON* object, const char* key) {
  // cJSON gives null for a member of a null object, and its type checks are false for null, so a
  // payload that did not parse ends as -1 here.
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // An id may come as text: "42" gives 42. A text without digits gives 0, which no session has, as
  // ids start at 1.
  if (cJSON_IsString(item) && item->valuestring) return std::strtol(item->valuestring, nullptr, 10);
  // A double holds whole numbers exactly up to this limit, so the cast loses nothing; 2.5 fails
  // the floor test and gives -1.
  if (!cJSON_IsNumber(item) || item->valuedouble < 0 || item->valuedouble > 1e15 ||
      std::floor(item->valuedouble) != item->valuedouble) {
    return -1;
  }
  return long(item->valuedouble);
}

// The object takes ownership of the value. A replaced member keeps its place and a new one goes to
// the end, which decides the order in the printed reply.
void replace(cJSON* object, const char* key, cJSON* value) {
  if (cJSON_GetObjectItemCaseSensitive(object, key)) {
    cJSON_ReplaceItemInObjectCaseSensitive(object, key, value);
  } else {
    cJSON_AddItemToObject(object, key, value);
  }
}

// The object found or made still belongs to its parent. A member of another type is thrown away
// for an empty object, so callers can add to the result at once.
cJSON* objectMember(cJSON* object, const char* key) {
  cJSON* member = cJSON_GetObjectItemCaseSensitive(object, key);
  if (cJSON_IsObject(member)) return member;
  member = cJSON_CreateObject();
  replace(object, key, member);
  return member;
}

// A session as sent into the form the processor lists it in: its id, its
// direction, its channels as {"id"} objects and every stream numbered.
CJSONPtr listForm(const cJSON* sent, long id, bool sender) {
  // A deep copy keeps members this code does not know, such as "link-offset", and lets the session
  // outlive the parsed payload.
  CJSONPtr session(cJSON_Duplicate(sent, true));
  cJSON_DeleteItemFromObjectCaseSensitive(session.get(), "session-id");
  replace(session.get(), "id", cJSON_CreateNumber(double(id)));
  replace(session.get(), "direction", cJSON_CreateString(sender ? "source" : "destination"));
  cJSON* channels = cJSON_CreateArray();
  const cJSON* channel = nullptr;
  const cJSON* given = cJSON_GetObjectItemCaseSensitive(sent, "channel-list");
  // Without the type check the loop would also walk the members of an object. [2] becomes [{"id":
  // 2}]; a missing list becomes an empty one.
  cJSON_ArrayForEach(channel, (cJSON_IsArray(given) ? given : nullptr)) {
    if (!cJSON_IsNumber(channel)) continue;
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", channel->valuedouble);
    cJSON_AddItemToArray(channels, entry);
  }
  replace(session.get(), "channel-list", channels);
  cJSON* streams = cJSON_GetObjectItemCaseSensitive(session.get(), "streams");
  int number = 0;
  cJSON* stream = nullptr;
  cJSON_ArrayForEach(stream, (cJSON_IsArray(streams) ? streams : nullptr)) {
    ++number;
    // Numbers count positions, including streams that bring their own id: [{"id": 7}, {}] gets 7
    // and 2.
    if (cJSON_IsObject(stream) && idOf(stream, "id") < 0) replace(stream, "id", cJSON_CreateNumber(number));
  }
  return session;
}

// {"session-id": id, "streams": [{"id"}...]} of a stored session.
cJSON* idsOf(const cJSON* session, long id) {
  cJSON* ids = cJSON_CreateObject();
  cJSON_AddNumberToObject(ids, "session-id", double(id));
  cJSON* streams = cJSON_AddArrayToObject(ids, "streams");
  const cJSON* stream = nullptr;
  const cJSON* stored = cJSON_GetObjectItemCaseSensitive(session, "streams");
  cJSON_ArrayForEach(stream, (cJSON_IsArray(stored) ? stored : nullptr)) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", double(idOf(stream, "id")));
    cJSON_AddItemToArray(streams, entry);
  }
  return ids;
}

// Takes ownership of the members; null stands for a reply with nothing but "success".
std::string success(cJSON* members) {
  CJSONPtr reply(members ? members : cJSON_CreateObject());
  cJSON_AddItemToObject(reply.get(), "success", cJSON_CreateTrue());
  return jsonToString(reply);
}

}  // namespace

// The stored parameters start as an empty object, not null, because storeParameters() adds to it
// and it is reported even before anything was set.
ProcessorState::ProcessorState(std::string address) : address_(std::move(address)), stored_(cJSON_CreateObject()) {}

// Returns false with the reply untouched for a command it does not know. A payload that is not
// JSON reaches the handlers as null: add_sender then answers "not an array" and update_sender "not
// found", while commands that need no payload answer as usual.
bool ProcessorState::answer(const std::string& command, const std::string& payload, std::string& reply) {
  CJSONPtr json(cJSON_ParseWithLength(payload.data(), payload.size()));
  if (command == "add_sender" || command == "add_receiver") {
    reply = addSessions(json.get(), command == "add_sender");
  } else if (command == "update_sender" || command == "update_receiver") {
    reply = updateSession(json.get(), command == "update_sender");
  } else if (command == "session_remove") {
    reply = removeSession(json.get());
  } else if (command == "get_list_created_sessions") {
    reply = listSessions();
  } else if (command == "get_session_status") {
    reply = sessionStatus();
  } else if (command == "get_system_clock_info") {
    reply = R"({"success": true, "status": {"system": {"string": "LOCKED"}}})";
  } else if (command == "get_user_notifications") {
    reply = R"({"success": true, "notifications": {"startup-applied": true}})";
  } else if (command == "sysmgr_get_stored_parameters") {
    reply = storedParameters();
  } else if (command == "sysmgr_set_system_parameter") {
    storeParameters(json.get());
    reply = success(nullptr);
  } else if (command == "get_system_info") {
    CJSONPtr info(cJSON_CreateObject());
    cJSON* eth = cJSON_AddArrayToObject(cJSON_AddObjectToObject(info.get(), "systemInfo"), "eth");
    cJSON* management = cJSON_CreateObject();
    cJSON_AddStringToObject(management, "ipv4", address_.c_str());
    cJSON_AddItemToArray(eth, management);
    reply = success(info.release());
  } else {
    return false;
  }
  return true;
}

// Neither the session nor the text is checked here: the text is parsed at each status request, and
// alarms may be set before their session exists.
void ProcessorState::setAlarms(long session, const std::string& alarmsJson) { alarms_[session] = alarmsJson; }

std::string ProcessorState::addSessions(const cJSON* payload, bool sender) {
  if (!cJSON_IsArray(payload)) return R"({"success": false, "error_string": "not an array", "error": -22})";
  CJSONPtr reply(cJSON_CreateObject());
  cJSON* answered = cJSON_AddArrayToObject(reply.get(), "session");
  const cJSON* session = nullptr;
  cJSON_ArrayForEach(session, payload) {
    // The counter just goes up, so the id of a removed session is not given out again.
    const long id = nextSession_++;
    CJSONPtr stored = listForm(session, id, sender);
    // The ids are read from the listed form, where missing stream ids are filled in, and before
    // the move below empties the pointer.
    cJSON_AddItemToArray(answered, idsOf(stored.get(), id));
    sessions_[id] = std::move(stored);
  }
  return success(reply.release());
}

std::string ProcessorState::updateSession(const cJSON* payload, bool sender) {
  const long id = idOf(payload, "session-id");
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return kNotFound;
  // Replaces the whole session rather than merging: members absent from the payload are gone, and
  // the direction follows the command. The id and its alarms stay.
  it->second = listForm(payload, id, sender);
  CJSONPtr reply(cJSON_CreateObject());
  cJSON_AddItemToObject(reply.get(), "session", idsOf(it->second.get(), id));
  return success(reply.release());
}

std::string ProcessorState::removeSession(const cJSON* payload) {
  const long id = idOf(payload, "id");
  if (sessions_.erase(id) == 0) return kNotFound;
  alarms_.erase(id);
  return R"({"success": true, "error_string": "", "error": 0})";
}

std::string ProcessorState::listSessions() const {
  CJSONPtr reply(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(reply.get(), "list");
  // The reply tree frees what it holds, so it gets copies. The map's order lists sessions by
  // rising id.
  for (const auto& [id, session] : sessions_) cJSON_AddItemToArray(list, cJSON_Duplicate(session.get(), true));
  return success(reply.release());
}

std::string ProcessorState::sessionStatus() const {
  CJSONPtr reply(cJSON_CreateObject());
  cJSON* list = cJSON_AddArrayToObject(reply.get(), "list");
  for (const auto& [id, session] : sessions_) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", double(id));
    const auto alarms = alarms_.find(id);
    cJSON* reported = alarms == alarms_.end() ? nullptr : cJSON_Parse(alarms->second.c_str());
    // A session without alarms, or with a text that does not parse, reports an empty array.
    cJSON_AddItemToObject(entry, "alarms", reported ? reported : cJSON_CreateArray());
    cJSON_AddItemToArray(list, entry);
  }
  return success(reply.release());
}

std::string ProcessorState::storedParameters() const {
  CJSONPtr reply(cJSON_CreateObject());
  cJSON_AddItemToObject(reply.get(), "stored", cJSON_Duplicate(stored_.get(), true));
  return success(reply.release());
}

// Parameters are taken one by one and an absent one keeps its earlier value, so several calls add
// up to one configuration.
void ProcessorState::storeParameters(const cJSON* payload) {
  const long ember = idOf(payload, "ember-tcp-port");
  if (ember >= 0) replace(objectMember(stored_.get(), "ember"), "tcp-port", cJSON_CreateNumber(double(ember)));
  const cJSON* redundancy = cJSON_GetObjectItemCaseSensitive(payload, "redundancy-enable");
  if (cJSON_IsBool(redundancy)) {
    replace(objectMember(stored_.get(), "redundancy"), "enable", cJSON_CreateBool(cJSON_IsTrue(redundancy)));
  }
  const cJSON* config = cJSON_GetObjectItemCaseSensitive(payload, "add-eth-cfg");
  const cJSON* eth = cJSON_GetObjectItemCaseSensitive(config, "eth");
  // Leaves just the interface part undone; the port and the redundancy switch are already stored,
  // which is why this part comes last.
  if (!cJSON_IsString(eth) || std::string(eth->valuestring).rfind("eth", 0) != 0) return;
  const long index = std::strtol(eth->valuestring + 3, nullptr, 10);
  // The index sets how far the array is padded with nulls: "eth2" on an empty list gives [null,
  // null, entry], and the limit keeps it to nine entries.
  if (index < 0 || index > 8) return;
  cJSON* entries = cJSON_GetObjectItemCaseSensitive(stored_.get(), "ethipv4");
  if (!cJSON_IsArray(entries)) {
    entries = cJSON_CreateArray();
    replace(stored_.get(), "ethipv4", entries);
  }
  while (cJSON_GetArraySize(entries) <= index) cJSON_AddItemToArray(entries, cJSON_CreateNull());
  // Built anew instead of edited, so an interface going from static to DHCP loses its old address.
  cJSON* entry = cJSON_CreateObject();
  const cJSON* mode = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(config, "mode"), "mode");
  // Any mode other than the text "static", or none, is stored as "dhcp".
  const bool fixed = cJSON_IsString(mode) && std::string(mode->valuestring) == "static";
  cJSON_AddStringToObject(entry, "mode", fixed ? "static" : "dhcp");
  if (const cJSON* address = cJSON_GetObjectItemCaseSensitive(config, "static"); fixed && address) {
    cJSON_AddItemToObject(entry, "static", cJSON_Duplicate(address, true));
  }
  cJSON_ReplaceItemInArray(entries, int(index), entry);
}

}  // namespace zorvix::sim
