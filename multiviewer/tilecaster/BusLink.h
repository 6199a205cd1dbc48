#pragma once
// tilecaster's link to the message bus (connID 6): its own framing of the
// bus's wire format ("<length>:<header line>\n<body>;"), the login and
// subscription, the small state machine the 200 ms tick drives, the
// messages it sends, and the reception of frames up to the dispatch.
//
// States: 0 connected, the login goes out every tick; 1 logged in, the
// subscription list every eighth tick; 2 subscribed, waiting for
// "systemReady"; 3 ready, the next tick asks for the SDI sources; 4 running.
// Below 2 nothing but login and subscription is sent.
//
// The start-up asks the router for its sources, then its destinations,
// then the head map, each once the answer before it came. An answer that
// does not come (the router still starting, or gone and back) is asked for
// again every `kReaskTicks`, so the chain never stops half-way.
//
// Frames leave through the connection's output queue: whole or not at all.
#include <cjson/cJSON.h>

#include <set>
#include <string>

#include "multiviewer/cardlib/EventComm.h"

namespace tilecaster {

enum BusVerb {
  kVerbCmd = 0, kVerbCmdRsp, kVerbCmdNot, kVerbRsp, kVerbNot, kVerbAck, kVerbNak,
  kVerbGet, kVerbSet, kVerbDel, kVerbUpdate, kVerbNone
};

constexpr int kOwnConnID = 6;
// The header line's newline lies at most this far past the length's colon.
constexpr int kHeaderReach = 64;
// Ticks (200 ms) before an unanswered start-up request is sent again.
constexpr unsigned kReaskTicks = 25;

// The start-up request whose answer is awaited.
enum BusAwait { kAwaitNone = 0, kAwaitSources, kAwaitDestinations, kAwaitHeadMap };

struct bus_link {
  int state = 0;
  bool system_ready = false;
  int conn_id = kOwnConnID;
  int last_verb = kVerbNone;
  char last_path[256] = {};
  int pid = 0;
  int counter = 0;
  // The ids of the logins sent on this connection: a late answer to a
  // repeated login is not taken for the subscription's answer.
  std::set<std::string> login_ids;
  BusAwait awaiting = kAwaitNone;
  unsigned awaited_ticks = 0;
};

struct bus_msg_header {
  char verb[128] = {};
  char path[128] = {};
  int src = 0;
  int dst = 0;
  int time = 0;
  cJSON* body = nullptr;
};

// "CMD" 0 ... "UPDATE" 10, else 11.
int decode_command_type(const char* verb);
// "<counter>@<pid>.<eth0 address without colons>", the counter then advanced.
std::string bus_message_id(bus_link& link);

// Sends over `comm`; false (logged) when the frame could not be queued whole.
bool bus_send_login(bus_link& link, event_comm* comm);
bool bus_send_subscription(bus_link& link, event_comm* comm);
// GET `path` {"id", "param": {"objectName": [object]}}.
bool bus_send_get(bus_link& link, event_comm* comm, const char* path, const char* object);
// Any other message, {"id", "param": param} (taken): refused below state 2.
bool send_tolka_message(bus_link& link, event_comm* comm, const char* verb, const char* path, cJSON* param);

// The header line's JSON into `header`; false (header left empty) when it
// is no array of verb, path, source and destination.
bool process_header_cmdtype(bus_link& link, const char* line, size_t length, bus_msg_header* header);
// One frame from the first digit of its length to the end of its body.
void mv_ctrl_recv_message(bus_link& link, bus_msg_header* header, const char* frame, int length);
// The framed reader's handler on the bus connection.
void mv_ctrl_bus_cb(line_reader* reader, char* text, int length);

// Sends the start-up request `what` and waits for its answer.
bool bus_ask(bus_link& link, event_comm* comm, BusAwait what);
// An answer to `what` came: the next request of the chain goes out.
void bus_answered(bus_link& link, event_comm* comm, BusAwait what);

// What the tick sends in each state.
void bus_link_tick(bus_link& link, event_comm* comm, unsigned tick);

}  // namespace tilecaster
