/*
 * Frames, sends and receives bus messages and moves the connection from login to normal running.
 * Outgoing messages get a fresh id, a header line and a length prefix, and are queued on the
 * connection's event_comm. Incoming frames are split into header and body; responses during login
 * and subscription advance link.state, and other frames with a readable body go to the dispatcher.
 * bus_link_tick sends what the current state calls for and repeats a start-up request that stays
 * unanswered, while bus_answered moves that chain on.
 */
#include "multiviewer/tilecaster/BusLink.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/EthIdentity.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/tilecaster/Mvc.h"
#include "multiviewer/tilecaster/RouterMessages.h"

namespace tilecaster {

namespace {

// The order has to match BusVerb, because an index into this table is returned as the verb's
// number. A new verb goes in the same place in both, before kVerbNone.
const char* const kVerbs[] = {"CMD", "CMDRSP", "CMDNOT", "RSP", "NOT", "ACK", "NAK", "GET", "SET", "DEL", "UPDATE"};

// cJSON allocates the text, so it is copied and then released with cJSON_free. If printing fails
// the result is an empty string.
std::string printJson(const cJSON* body, bool formatted) {
  char* text = formatted ? cJSON_Print(body) : cJSON_PrintUnformatted(body);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// Queues the whole frame or nothing. A missing connection is not written:
// the library's default connection would be the hub.
bool sendFrame(event_comm* comm, const std::string& frame) {
  if (!comm || event_comm_sock(comm) < 0) return false;
  return event_comm_write(comm, frame.data(), frame.size()) == static_cast<int>(frame.size());
}

// {"id": <new id>, "param": param}; takes `param`.
CJSONPtr withId(bus_link& link, cJSON* param) {
  CJSONPtr body = makeCJSONPtr(cJSON_CreateObject());
  cJSON_AddStringToObject(body.get(), "id", bus_message_id(link).c_str());
  cJSON_AddItemToObject(body.get(), "param", param);
  return body;
}

// The length prefix counts the header line, its newline and the body, but not the colon or the
// closing semicolon. With connID 6 the header line is 37 bytes, so a body of 100 bytes is sent
// with the prefix "137:".
bool sendConnectionMessage(bus_link& link, event_comm* comm, const std::string& body) {
  char header[256];
  std::snprintf(header, sizeof header, "[\"%s\",\"%s.%s\", %i, %i, %i]\n", "SET", "system", "connection",
                link.conn_id, 0, 0);
  const std::string text = std::string(header) + body;
  const std::string frame = std::to_string(text.size()) + ":" + text + ";";
  if (sendFrame(comm, frame)) return true;
  log_msg(4, "not all sent\n");
  return false;
}

// `max` leaves out the terminator: 127 fits the 128-byte fields of bus_msg_header, so the copies
// made after this check are not cut.
bool isString(const cJSON* item, size_t max) {
  return cJSON_IsString(item) && std::strlen(item->valuestring) <= max;
}

}  // namespace

// The match is exact and case-sensitive, so "rsp" gives kVerbNone where "RSP" gives 3. `verb` must
// not be null.
int decode_command_type(const char* verb) {
  int found = kVerbNone;
  for (int i = 0; i < kVerbNone; ++i) {
    if (std::strcmp(verb, kVerbs[i]) == 0) {
      found = i;
      break;
    }
  }
  log_msg(7, "%s %s line %i:Command Found:%s\n", "BusLink.cpp", __func__, __LINE__,
          found == kVerbNone ? "none" : kVerbs[found]);
  return found;
}

std::string bus_message_id(bus_link& link) {
  // 0 means the process id has not been read yet; it is then kept for later ids.
  if (link.pid == 0) link.pid = static_cast<int>(::getpid());
  std::string mac = eth_mac_address();
  std::string bare;
  for (char c : mac)
    if (c != ':') bare += c;
  // A missing address is logged but does not stop the message: the id then ends at the dot, as in
  // "0@1234.".
  if (mac.empty()) log_msg(4, "not working\n");
  char id[128];
  std::snprintf(id, sizeof id, "%i@%i.%s%s", link.counter++, link.pid, bare.c_str(), "");
  return id;
}

bool bus_send_login(bus_link& link, event_comm* comm) {
  cJSON* param = cJSON_CreateObject();
  cJSON* login = cJSON_AddObjectToObject(param, "login");
  cJSON_AddStringToObject(login, "name", "wallmasterler");
  cJSON_AddNumberToObject(login, "connID", link.conn_id);
  CJSONPtr body = withId(link, param);
  // Remembered before sending, because the login is repeated on each tick in state 0 and several
  // answers may come back. mv_ctrl_recv_message uses the set to recognise the late ones.
  link.login_ids.insert(cJSON_GetObjectItem(body.get(), "id")->valuestring);
  return sendConnectionMessage(link, comm, printJson(body.get(), true));
}

bool bus_send_subscription(bus_link& link, event_comm* comm) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddStringToObject(param, "name", "defaultName");
  cJSON* list = cJSON_AddArrayToObject(param, "subscribeList");
  for (const char* path : {"mv", "tally", "layout", "system", "controller", "device", "db", "route", "system.connection"}) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "path", path);
    cJSON_AddItemToArray(list, entry);
  }
  // The body returned by withId is a temporary that lives until the end of this statement, so the
  // pointer stays valid while it is printed.
  return sendConnectionMessage(link, comm, printJson(withId(link, param).get(), false));
}

// Does not look at link.state itself, unlike send_tolka_message; the start-up chain first calls it
// from state 3.
bool bus_send_get(bus_link& link, event_comm* comm, const char* path, const char* object) {
  cJSON* param = cJSON_CreateObject();
  cJSON* names = cJSON_AddArrayToObject(param, "objectName");
  cJSON_AddItemToArray(names, cJSON_CreateString(object));
  char header[256];
  std::snprintf(header, sizeof header, "[\"%s\",\"%s\",%i,%i,%i]\n", "GET", path, link.conn_id, 0, 0);
  const std::string text = std::string(header) + printJson(withId(link, param).get(), false);
  if (sendFrame(comm, std::to_string(text.size()) + ":" + text + ";")) return true;
  log_msg(4, "not all sent\n");
  return false;
}

bool send_tolka_message(bus_link& link, event_comm* comm, const char* verb, const char* path, cJSON* param) {
  // Takes ownership at once, so `param` is freed even when the state refuses the message.
  // Otherwise release() hands it on to withId.
  CJSONPtr owned = makeCJSONPtr(param);
  if (link.state < 2) return false;
  char header[512];
  std::snprintf(header, sizeof header, "[\"%s\",\"%s\",%d,%d,%d]\n", verb, path, link.conn_id, 0, 0);
  const std::string text = std::string(header) + printJson(withId(link, owned.release()).get(), false);
  const std::string frame = std::to_string(text.size()) + ":" + text + ";";
  if (sendFrame(comm, frame)) return true;
  log_msg(4, "send_tolka_message: partial write or error send %d expected %d\n", 0, static_cast<int>(frame.size()));
  return false;
}

// Checks all four elements before writing, so on failure `header`, last_verb and last_path stay as
// they were. An unknown verb is still accepted, with last_verb set to kVerbNone. Elements after
// the fourth are ignored.
bool process_header_cmdtype(bus_link& link, const char* line, size_t length, bus_msg_header* header) {
  CJSONPtr array(cJSON_ParseWithLength(line, length));
  const cJSON* a = array.get();
  if (!cJSON_IsArray(a) || cJSON_GetArraySize(a) < 4) return false;
  const cJSON* verb = cJSON_GetArrayItem(a, 0);
  const cJSON* path = cJSON_GetArrayItem(a, 1);
  const cJSON* src = cJSON_GetArrayItem(a, 2);
  const cJSON* dst = cJSON_GetArrayItem(a, 3);
  if (!isString(verb, 127) || !isString(path, 127) || !cJSON_IsNumber(src) || !cJSON_IsNumber(dst)) return false;
  std::snprintf(header->verb, sizeof header->verb, "%s", verb->valuestring);
  std::snprintf(header->path, sizeof header->path, "%s", path->valuestring);
  header->src = src->valueint;
  header->dst = dst->valueint;
  link.last_verb = decode_command_type(header->verb);
  std::snprintf(link.last_path, sizeof link.last_path, "%s", header->path);
  log_msg(7, "%s %s line %i:Msg Path = %s\n", "BusLink.cpp", __func__, __LINE__, log_text(header->path).c_str());
  return true;
}

void mv_ctrl_recv_message(bus_link& link, bus_msg_header* header, const char* frame, int length) {
  if (length <= 0) return;
  const char* end = frame + length;
  const char* colon = static_cast<const char*>(std::memchr(frame, ':', static_cast<size_t>(length)));
  if (!colon) return;
  // Bounds the search by the frame's end as well as by kHeaderReach, so a short frame is not read
  // past its last byte.
  const size_t reach = std::min<size_t>(static_cast<size_t>(end - colon - 1), kHeaderReach);
  const char* newline = static_cast<const char*>(std::memchr(colon + 1, '\n', reach));
  if (!newline) return;
  const bool parsed = process_header_cmdtype(link, colon + 1, static_cast<size_t>(newline - colon - 1), header);
  // A bad header does not drop the frame: its body, if it is valid JSON, is still dispatched with
  // this blank header.
  if (!parsed) *header = bus_msg_header{};
  const char* body = newline + 1;
  CJSONPtr tree(cJSON_ParseWithLength(body, static_cast<size_t>(end - body)));
  if (!tree) return;
  // Lent for the duration of the dispatch. `tree` frees the body on return, so the pointer is
  // cleared at the end and handlers must not keep it.
  header->body = tree.get();
  const bool rsp = parsed && decode_command_type(header->verb) == kVerbRsp;
  // In state 0 a response with a JSON body counts as the login's answer, whatever its id.
  // Responses that arrive in state 0 or 1 are used up here and not dispatched.
  if (rsp && link.state == 0) {
    link.state = 1;
  } else if (rsp && link.state == 1) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(tree.get(), "id");
    // An id from login_ids is a late login answer and leaves the state at 1. Another id, or none,
    // is taken as the subscription's answer; the state then goes straight to 3 if system_ready is
    // already set.
    if (!cJSON_IsString(id) || !link.login_ids.count(id->valuestring))
      link.state = link.system_ready ? 3 : 2;
  } else {
    mv_ctrl_dispatch(link, header);
  }
  header->body = nullptr;
}

void mv_ctrl_bus_cb(line_reader*, char* text, int length) {
  bus_msg_header header;
  mv_ctrl_recv_message(mvc().bus, &header, text, length);
}

void bus_link_tick(bus_link& link, event_comm* comm, unsigned tick) {
  switch (link.state) {
    case 0:
      link.last_verb = kVerbNone;
      link.conn_id = kOwnConnID;
      bus_send_login(link, comm);
      log_msg(6, "Send login message\n");
      break;
    case 1:
      // Sends on ticks 1, 9, 17 and so on, about every 1.6 seconds, until an answer moves the
      // state on.
      if (tick % 8 == 1) bus_send_subscription(link, comm);
      break;
    case 3:
      // The state becomes 4 even if this send fails: bus_ask has already noted the request as
      // awaited, so the default branch repeats it.
      bus_ask(link, comm, kAwaitSources);
      log_msg(6, "%s:%d - GET sdiSources from ZorvixRouter\n", "send_request_video_source", __LINE__);
      log_msg(6, "Send src request\n");
      link.state = 4;
      break;
    default:
      // The counter advances only while a request is awaited. The 25th tick, after five seconds,
      // asks again, and bus_ask sets the count back to 0.
      if (link.awaiting == kAwaitNone || ++link.awaited_ticks < kReaskTicks) break;
      log_msg(4, "no answer to the start-up request %d: asking again\n", static_cast<int>(link.awaiting));
      bus_ask(link, comm, link.awaiting);
      break;
  }
}

bool bus_ask(bus_link& link, event_comm* comm, BusAwait what) {
  // Recorded before the send, so a request that could not be queued is repeated by the tick just
  // like one that got no answer.
  link.awaiting = what;
  link.awaited_ticks = 0;
  switch (what) {
    case kAwaitSources:
      return bus_send_get(link, comm, "mv", "sdiSources");
    case kAwaitDestinations:
      return bus_send_get(link, comm, "mv", "sdiDestinations");
    case kAwaitHeadMap:
      return bus_send_get(link, comm, "device", "mvHeadMap");
    case kAwaitNone:
      break;
  }
  return false;
}

void bus_answered(bus_link& link, event_comm* comm, BusAwait what) {
  // A late answer to a request already asked again, once the chain has gone
  // past it, asks for nothing more.
  if (link.awaiting != kAwaitNone && link.awaiting != what) return;
  // With nothing awaited, an answer is still followed up: sources arriving after start-up lead to
  // a new request for destinations and then for the head map.
  switch (what) {
    case kAwaitSources:
      bus_ask(link, comm, kAwaitDestinations);
      break;
    case kAwaitDestinations:
      bus_ask(link, comm, kAwaitHeadMap);
      break;
    default:
      // The head map is the last link of the chain; clearing `awaiting` stops the tick from asking
      // again.
      link.awaiting = kAwaitNone;
      break;
  }
}

}  // namespace tilecaster
