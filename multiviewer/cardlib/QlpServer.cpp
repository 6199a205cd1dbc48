/*
 * Accepts TCP clients on an event loop, cuts their byte streams into messages, applies JSON
 * requests to the parameter model and queues outgoing messages for the connected clients. One
 * process-wide state holds the clients, loop, mode and limits. In JSON mode, input runs from
 * qlp_read_json through takeOne to qlp_json_handle_msg, and output runs through qlp_json_broadcast
 * to qlp_tcp_broadcast. A failed send only marks the client and shuts its socket down;
 * qlp_client_close frees it later. Set the loop and mode before adopting clients, because each
 * client gets its reader and loop at that moment.
 */
#include "multiviewer/cardlib/QlpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"

namespace {

// Created by qlp_adopt_client and freed by qlp_client_close, which also closes the descriptor.
struct QlpClient {
  int fd = -1;
  // Received bytes not yet taken as a message; a partial message stays here between reads.
  std::string in;
  line_reader* out = nullptr;  // only its output queue is used
  bool dropped = false;
};

struct QlpState {
  std::string card_name;
  int address = 0;
  eventloop* loop = nullptr;
  bool json = false;
  qlp_json_handler_fn handler = nullptr;
  std::vector<QlpClient*> clients;  // accept order
  int listener = -1;
  // Filled by tcp_listen, so it holds the real port even when port 0 was asked for.
  int port = 0;
  size_t max_message = kQlpDefaultMaxMessage;
  size_t client_cap = kQlpClientCap;
  std::string reboot_text;
};

QlpState& state() {
  static auto* s = new QlpState();  // never destroyed: handlers may run at exit
  return *s;
}

// Fallback for readers called without their client pointer.
QlpClient* clientOf(int fd) {
  for (QlpClient* c : state().clients)
    if (c->fd == fd) return c;
  return nullptr;
}

std::string printed(const cJSON* message) {
  char* text = cJSON_PrintUnformatted(message);
  // No JSON value prints as empty text, so callers can take an empty result as failure.
  if (!text) return {};
  std::string out(text);
  cJSON_free(text);
  return out;
}

// Neither erases nor frees the client: qlp_tcp_broadcast is walking the list when it calls this,
// and a reader further up the stack may still hold the pointer. The flag makes a second call do
// nothing.
void dropQlpClient(QlpClient* c, const char* why, const char* what) {
  if (c->dropped) return;
  log_msg(4, "%s: %s broadcast fd=%d\n", why, what, c->fd);
  log_msg(4, "%s: %s fd=%d CLOSING SOCKET (client %d)\n", why, what, c->fd,
          static_cast<int>(std::find(state().clients.begin(), state().clients.end(), c) - state().clients.begin()));
  c->dropped = true;
  c->out->out.clear();
  c->out->out_sent = 0;
  if (state().loop) eventloop_set_write(state().loop, c->fd, nullptr);
  // The end of stream this causes makes the loop run qlp_client_close.
  ::shutdown(c->fd, SHUT_RDWR);
}

// "\u0000" in a body would reach a string value as a NUL the parser keeps
// silently, cutting what the user sent.
bool holdsEscapedNul(const std::string& body) {
  for (size_t at = body.find("\\u"); at != std::string::npos; at = body.find("\\u", at + 2)) {
    if (at > 0 && body[at - 1] == '\\') continue;
    if (body.size() >= at + 6 && body.compare(at + 2, 4, "0000") == 0) return true;
  }
  return false;
}

// One framing step over the buffer: 1 a message was taken, 0 wait for more,
// -1 the framing is broken.
int takeOne(QlpClient* c) {
  std::string& in = c->in;
  // The shortest frame that can carry JSON, such as "1:7,", has four bytes. Waiting for them also
  // makes the reads of in[0] and in[1] below valid.
  if (in.size() <= 3) return 0;
  if (in[0] < '0' || in[0] > '9') {
    log_msg(4, "qlp_read_json: netstring error length\n");
    return -1;
  }
  // A lone zero passes, so "0:" is accepted as a length while "05:" is refused.
  if (in[0] == '0' && in[1] >= '0' && in[1] <= '9') {
    log_msg(4, "qlp_read_json: no leading zero is allowed\n");
    return -1;
  }
  size_t digits = 0;
  unsigned long long length = 0;
  while (digits < in.size() && in[digits] >= '0' && in[digits] <= '9') {
    // Ten digits give at most 9999999999, which cannot overflow the 64-bit length. The increment
    // comes first, so the current digit is in[digits - 1]: for "12:" the length goes 1, then 12.
    if (++digits > 10) {
      log_msg(4, "qlp_read_json: Netstring is too long\n");
      return -1;
    }
    length = length * 10 + static_cast<unsigned>(in[digits - 1] - '0');
  }
  // The buffer ends inside the number, so another digit or the colon may still come.
  if (digits == in.size()) return 0;
  if (in[digits] != ':') {
    log_msg(4, "qlp_read_json: netstring no colon\n");
    return -1;
  }
  // Tested before the body has arrived, so an oversized message is refused on its announcement
  // instead of being buffered.
  if (length > state().max_message) {
    log_msg(4, "qlp_read_json: netstring of %llu bytes is over the limit of %zu\n", length, state().max_message);
    return -1;
  }
  // For 12:{"type":"x"}, there are 2 digits, so the body starts at 3, the comma is at 15 and the
  // whole frame takes 16 bytes.
  const size_t body = digits + 1;
  if (in.size() < body + length + 1) return 0;
  if (in[body + length] != ',') {
    log_msg(4, "qlp_read_json: netstring no comma\n");
    return -1;
  }
  // The frame is copied out and removed before it is handled, so the buffer already starts at the
  // next frame and a message that fails to parse costs only itself.
  const std::string text = in.substr(body, length);
  in.erase(0, body + length + 1);
  cJSON* message = cJSON_ParseWithLength(text.data(), text.size());
  if (!message) {
    log_msg(4, "qlp_read_json: not JSON: %s\n", log_text(text).c_str());
  } else if (holdsEscapedNul(text)) {
    log_msg(4, "qlp_read_json: a string holds NUL, message ignored\n");
  } else {
    qlp_json_handle_msg(message);
  }
  // Frees the tree for all three branches; cJSON_Delete accepts the null left by a failed parse.
  cJSON_Delete(message);
  log_msg(4, "rx json %zu:%s, remaining %d\n", text.size(), log_text(text).c_str(), static_cast<int>(in.size()));
  return 1;
}

// The result points into the message and is valid only as long as the message is. Null means the
// type is missing or not a string.
const char* typeOf(const cJSON* message) {
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(message, "type");
  return cJSON_IsString(type) ? type->valuestring : nullptr;
}

// Truncates toward zero and clamps to 32 bits before the cast, since casting a double that does
// not fit is undefined: -3.9 gives -3 and 1e12 gives 2147483647. NaN needs its own test because
// comparisons with it are false, and the clamp would turn it into 2147483647.
long clampedNumber(const cJSON* item) {
  const double v = item->valuedouble;
  if (std::isnan(v)) return 0;
  return static_cast<long>(std::max(-2147483648.0, std::min(2147483647.0, std::trunc(v))));
}

// Every check comes before the setter call at the end, so a refused message leaves the parameter
// as it was.
void handleValue(int slot, const cJSON* message) {
  const cJSON* payload = cJSON_GetObjectItemCaseSensitive(message, "payload");
  if (!cJSON_IsObject(payload)) {
    log_msg(4, "qlp_json_handle_msg: no payload on type value\n");
    return;
  }
  const cJSON* oidItem = cJSON_GetObjectItemCaseSensitive(payload, "oid");
  if (!cJSON_IsString(oidItem)) {
    log_msg(4, "qlp_json_handle_msg: no OID on type value\n");
    return;
  }
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(payload, "value");
  if (!value) {
    log_msg(4, "qlp_json_handle_msg: no VALUE on type value\n");
    return;
  }
  // Base 0 takes the notation from the prefix: "0x1F" and "31" name the same OID, while "017" is
  // octal 15. The range test uses the wide value, because narrowing first would turn 0x100000005
  // into 5.
  const unsigned long oid = std::strtoul(oidItem->valuestring, nullptr, 0);
  qlp_param* p = oid <= 0xFFFF ? qlp_param_find(slot, static_cast<unsigned>(oid)) : nullptr;
  if (!p) {
    log_msg(4, "qlp_json_handle_msg: no OID (0x%X)\n", static_cast<unsigned>(oid));
    return;
  }
  const bool array = p->type == QLP_INT16_ARRAY || p->type == QLP_INT32_ARRAY || p->type == QLP_STRING_ARRAY;
  const bool numeric = p->type == QLP_INT16 || p->type == QLP_INT32 || p->type == QLP_INT16_ARRAY ||
                       p->type == QLP_INT32_ARRAY;
  const bool text = p->type == QLP_STRING || p->type == QLP_STRING_ARRAY;
  if (!numeric && !text) {
    log_msg(4, "qlp_json_handle_msg: %d qlp param set value not done\n", p->type);
    return;
  }
  if ((numeric && !cJSON_IsNumber(value)) || (text && !cJSON_IsString(value))) {
    log_msg(4, "qlp_json_handle_msg: no VALUE on type value\n");
    return;
  }
  // A scalar is element 0, and an index in its payload is not looked at.
  size_t index = 0;
  if (array) {
    const cJSON* indexItem = cJSON_GetObjectItemCaseSensitive(payload, "index");
    if (!cJSON_IsNumber(indexItem)) {
      log_msg(4, "qlp_handle_json: no index on type value for OID 0x%x\n", p->oid);
      return;
    }
    const long i = clampedNumber(indexItem);
    // The sign is tested before the cast, which would turn -1 into a huge unsigned index.
    if (i < 0 || static_cast<size_t>(i) >= p->elements.size()) {
      log_msg(4, "qlp_handle_json: index %ld out of range for OID 0x%x\n", i, p->oid);
      return;
    }
    index = static_cast<size_t>(i);
  }
  if (numeric)
    qlp_param_set_int(p, index, clampedNumber(value));
  else
    qlp_param_set_text(p, index, value->valuestring, std::strlen(value->valuestring));
}

// Broadcasting copies the printed text, so the tree can be deleted straight afterwards. A message
// that cannot be built ends the process.
void broadcastValue(qlp_param* p, const char* failure) {
  cJSON* message = qlp_json_value_message(p);
  if (!message) {
    log_msg(3, "%s", failure);
    std::abort();
  }
  qlp_json_broadcast(message);
  cJSON_Delete(message);
}

// JSON mode has no message for these; the card keeps going.
void menuStateTrap(int slot, unsigned menu, int state) {
  log_msg(7, "qlp json: menu 0x%X of slot %d now %d, not sent\n", menu, slot, state);
}
void extTrap(int slot, unsigned ext) { log_msg(7, "qlp json: extended OID 0x%X of slot %d changed, not sent\n", ext, slot); }
// This and the descriptor trap both send the parameter's full description again; the third
// argument is not passed on.
void constraintTrap(int slot, unsigned oid, int) { qlp_json_send_trap_with_slot(slot, oid); }
void descriptorTrap(int slot, unsigned oid, int) { qlp_json_send_trap_with_slot(slot, oid); }

// Keeps at most the first 127 bytes; a null value clears the stored text.
void rebootEntry(scl_entry*, const char* value) {
  state().reboot_text = value ? std::string(value).substr(0, kQlpRebootTextMax) : std::string();
}

// Starts from the binary senders and replaces some, so a sender not replaced here stays binary.
// The senders change at once, but connected clients keep the reader they were adopted with.
void selectJson(qlp_json_handler_fn handler) {
  state().json = handler != nullptr;
  state().handler = handler;
  qlp_trap_senders traps = qlp_binary_trap_senders();
  if (handler) {
    traps.descriptor = descriptorTrap;
    traps.constraint = constraintTrap;
    traps.menu_state = menuStateTrap;
    traps.ext = extTrap;
  }
  qlp_set_trap_senders(traps);
}

}  // namespace

void qlp_init(const char* card_name, int address, eventloop* loop, qlp_json_handler_fn handler) {
  state().card_name = card_name ? card_name : "";
  state().address = address;
  state().loop = loop;
  selectJson(handler);
  const int slot = address - 16;
  // The lookup keeps a repeated call from registering the entry twice. Address 18, for example,
  // means slot 2.
  if (!scl_find_in(slot, "reboot")) scl_register(slot, "reboot", rebootEntry, nullptr, nullptr);
}

void qlp_defaults_init() { selectJson(nullptr); }
void qlp_set_json_handler(qlp_json_handler_fn handler) { selectJson(handler); }
void qlp_set_loop(eventloop* loop) { state().loop = loop; }
eventloop* qlp_get_loop() { return state().loop; }
char* qlp_card_name() { return strdup(state().card_name.c_str()); }
int qlp_card_address() { return state().address; }
// The pointer goes into the shared state, so copy the text if it must outlive the next reboot line
// or a reset.
const char* qlp_reboot_text() { return state().reboot_text.c_str(); }
// Read at each framing step, so a new limit also applies to clients already connected.
void qlp_set_max_message(size_t bytes) { state().max_message = bytes; }
void qlp_set_client_cap(size_t bytes) { state().client_cap = bytes; }

// The loop is handed on without a null test, so qlp_init or qlp_set_loop must come first.
int qlp_listen_at(const char* host, int port, int nodelay) {
  QlpState& s = state();
  const int fd = tcp_listen(host, port, nodelay, &s.port);
  if (fd < 0) return -1;
  s.listener = fd;
  if (eventloop_add_fd(s.loop, fd, qlp_accept, nullptr) != 0) return -1;
  return fd;
}

int qlp_listen_nodelay(int port, int nodelay) { return qlp_listen_at("0.0.0.0", port, nodelay); }
int qlp_listen(int port) { return qlp_listen_nodelay(port, 0); }
int qlp_listen_port() { return state().port; }
int qlp_client_count() { return static_cast<int>(state().clients.size()); }

// Returns 0 even on failure, so that one bad connection does not end the listener.
int qlp_accept(int fd, void*) {
  QlpState& s = state();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (client < 0) {
    log_msg(3, "qlp accept: %m\n");
    return 0;
  }
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  log_msg(4, "qlp.c: accepted new TCP connection %d from %s\n", client, address);
  // The connection is accepted before it is refused, which takes it off the backlog. Clients
  // marked dropped but not yet closed still count toward the limit.
  if (static_cast<int>(s.clients.size()) >= kQlpClients) {
    log_msg(4, "qlp.c: %d clients already, closing TCP socket %d\n", kQlpClients, client);
    ::close(client);
    return 0;
  }
  qlp_adopt_client(client);
  return 0;
}

int qlp_adopt_client(int fd) {
  QlpState& s = state();
  auto* c = new QlpClient();
  c->fd = fd;
  c->out = line_reader_new_lines(fd, nullptr);  // makes it non-blocking
  c->out->loop = s.loop;
  if (s.loop) {
    // The mode in force now picks the reader for the whole life of the connection. On refusal only
    // the two objects are freed here; closing the descriptor again could hit one that has since
    // reused its number.
    if (eventloop_add_fd(s.loop, fd, s.json ? qlp_read_json : qlp_read_tcp, c) != 0) {  // refused and closed by the loop
      line_reader_free(c->out);
      delete c;
      return -1;
    }
    eventloop_set_close(s.loop, fd, qlp_client_close);
  }
  // Listed only once the loop has taken it, so a refused client is never broadcast to.
  s.clients.push_back(c);
  return 0;
}

void qlp_client_close(int fd, void*) {
  QlpState& s = state();
  // Found by descriptor and not by the data pointer, so a repeated close finds nothing and returns
  // without touching freed memory.
  const auto it = std::find_if(s.clients.begin(), s.clients.end(), [fd](const QlpClient* c) { return c->fd == fd; });
  if (it == s.clients.end()) {
    log_msg(4, "qlp.c: socket %d was already closed\n", fd);
    return;
  }
  log_msg(4, "qlp.c: closing TCP socket %d\n", fd);
  ::close(fd);
  // The pointer is saved first because erasing invalidates the iterator.
  QlpClient* c = *it;
  s.clients.erase(it);
  line_reader_free(c->out);
  delete c;
}

int qlp_read_json(int fd, void* data) {
  auto* c = static_cast<QlpClient*>(data);
  if (!c) c = clientOf(fd);
  if (!c) return 1;
  char chunk[65536];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  // No data for now, or an interrupted call, keeps the client; end of stream and other errors
  // return nonzero below, which drops it.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n <= 0) return 1;
  c->in.append(chunk, static_cast<size_t>(n));
  // One read may bring several messages or only part of one, so frames are taken until the rest is
  // incomplete.
  for (;;) {
    const int step = takeOne(c);
    if (step == 0) return 0;
    if (step < 0) {
      // Once framing is broken the start of the next message cannot be found, so the remaining
      // bytes are discarded.
      c->in.clear();
      return 1;
    }
  }
}

int qlp_read_tcp(int fd, void* data) {
  auto* c = static_cast<QlpClient*>(data);
  if (!c) c = clientOf(fd);
  if (!c) return 1;
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // %m prints errno, so this must come before any call that could change it.
  if (n < 0) log_msg(3, "tcp read: %m\n");
  if (n <= 0) return 1;
  c->in.append(chunk, static_cast<size_t>(n));
  // A message split over TCP segments waits here until it is whole.
  for (;;) {
    qlp_msg m;
    const int step = qlp_take_tcp(c->in, &m);
    if (step == 0) return 0;
    if (step < 0) {
      c->in.clear();
      return 1;
    }
    qlp_tcp_received(&m);
    // Handling the message may broadcast, and a failed send may drop this very client. The pointer
    // is still valid then, but its remaining messages are not processed.
    if (c->dropped) return 1;
  }
}

void qlp_tcp_broadcast(const void* data, size_t length, const char* what) {
  QlpState& s = state();
  for (QlpClient* c : s.clients) {
    if (c->dropped) continue;
    // The logged reason comes from the queue size: with a cap of 4194304, 4194000 bytes waiting
    // plus 400 new ones exceed it, so the client stopped reading. A sum within the cap means the
    // write failed.
    if (line_reader_send(c->out, static_cast<const char*>(data), length, s.client_cap) != 0)
      dropQlpClient(c, line_reader_waiting(c->out) + length > s.client_cap ? "client stopped reading" : "write failed",
                    what);
  }
}

// The message stays the caller's to delete. Type and a numeric slot are required for every kind of
// message, handshake included.
void qlp_json_handle_msg(cJSON* message) {
  const char* type = typeOf(message);
  const cJSON* slotItem = cJSON_GetObjectItemCaseSensitive(message, "slot");
  if (!type || !cJSON_IsNumber(slotItem)) {
    log_msg(4, "qlp_json_handle_msg: no valid JSON message\n");
    return;
  }
  const long slot = clampedNumber(slotItem);
  if (std::strcmp(type, "device-request") == 0) {
    if (slot < 0 || slot >= kQlpSlots) {
      log_msg(4, "qlp_json_handle_msg: slot %ld out of range\n", slot);
      return;
    }
    // The description goes to every client, not only to the one that asked.
    cJSON* device = qlp_json_device_message(static_cast<int>(slot));
    qlp_json_broadcast(device);
    cJSON_Delete(device);
  } else if (std::strcmp(type, "value") == 0) {
    handleValue(static_cast<int>(slot), message);
  } else if (std::strcmp(type, "handshake") == 0) {
    log_msg(4, "qlp_json handshake processing not complete\n");
  } else {
    log_msg(4, "qlp_json_handle_msg: type %s not handled\n", log_text(type).c_str());
  }
}

void qlp_json_broadcast(const cJSON* message) {
  QlpState& s = state();
  if (s.clients.empty()) return;
  const std::string body = printed(message);
  if (body.empty()) {
    log_msg(4, "wrong JSON message\n");
    return;
  }
  // The length counts bytes, not characters, and leaves out the colon and comma: {"a":1} is sent
  // as 7:{"a":1},
  const std::string framed = std::to_string(body.size()) + ":" + body + ",";
  qlp_tcp_broadcast(framed.data(), framed.size(), "JSON TCP");
}

// The parts become children of the returned object, so the caller's one cJSON_Delete frees
// everything. The slot appears both at the top level and inside the payload.
cJSON* qlp_json_device_message(int slot) {
  cJSON* device = cJSON_CreateObject();
  cJSON* payload = cJSON_AddObjectToObject(device, "payload");
  cJSON_AddNumberToObject(payload, "slot", slot);
  cJSON_AddItemToObject(payload, "menu-groups", qlp_menu_groups_json(slot));
  cJSON_AddItemToObject(payload, "params", qlp_slot_params_json(slot));
  cJSON_AddNumberToObject(device, "slot", slot);
  cJSON_AddStringToObject(device, "type", "device");
  return device;
}

void qlp_json_send_trap_with_slot(int slot, unsigned oid) {
  qlp_param* p = qlp_param_find(slot, oid);
  // An unknown parameter ends the process, so callers must pass a slot and OID that exist.
  if (!p) {
    log_msg(3, "qlp_json_send_trap_with_slot failed to find param (%d, 0x%X)", slot, oid);
    std::abort();
  }
  cJSON* message = cJSON_CreateObject();
  cJSON_AddStringToObject(message, "type", "param");
  cJSON_AddNumberToObject(message, "slot", slot);
  cJSON_AddItemToObject(message, "payload", qlp_param_descriptor_json(p));
  qlp_json_broadcast(message);
  cJSON_Delete(message);
}

void qlp_json_send_trap(int slot, unsigned oid) { qlp_json_send_trap_with_slot(slot, oid); }

cJSON* qlp_json_value_message(qlp_param* p) {
  char oid[16];
  // Written as hex text, for example 0x1F4, which handleValue reads back to the same number. Eight
  // hex digits, the prefix and the terminator need 11 of the 16 bytes.
  std::snprintf(oid, sizeof oid, "0x%X", p->oid);
  cJSON* message = cJSON_CreateObject();
  cJSON_AddStringToObject(message, "type", "value");
  cJSON_AddNumberToObject(message, "slot", p->slot);
  cJSON* payload = cJSON_AddObjectToObject(message, "payload");
  cJSON_AddFalseToObject(payload, "element");
  cJSON_AddStringToObject(payload, "oid", oid);
  cJSON_AddItemToObject(payload, "value", qlp_param_value_json(p));
  return message;
}

void qlp_param_cb_handler(qlp_param* p) { broadcastValue(p, "qlp_param_cb_handler failed to create JSON message\n"); }

void qlp_param_cb_handler_noisy(qlp_param* p) {
  broadcastValue(p, "qlp_param_cb_handler_noisy failed to create JSON message\n");
}

void array_cb_handler(scl_entry* entry) {
  // An entry without a linked parameter is ignored.
  if (entry && entry->param) broadcastValue(entry->param, "array_cb_handler failed to create JSON message\n");
}

void qlp_json_handler(cJSON*) { log_msg(4, "qlp_json_handler not intended to be run\n"); }

void qlp_json_send_debug_text(int, const char*) { log_msg(4, "qlp_send_debug_print_slot not implemented\n"); }

void qlp_set_value_handlers(qlp_value_fn value, qlp_value_fn notifier) {
  // One handler is enough to leave the binary defaults; the other is then installed as null.
  if (!value && !notifier)
    qlp_model_set_handlers(qlp_send_value, qlp_send_value_quiet, qlp_send_array_value);
  else
    qlp_model_set_handlers(value, notifier, array_cb_handler);
}

void qlp_server_reset() {
  QlpState& s = state();
  // Each pass ends when qlp_client_close erases the front client, which is what makes the loop
  // finish. The descriptor leaves the event loop before it is closed, so the loop never watches a
  // reused number.
  while (!s.clients.empty()) {
    const int fd = s.clients.front()->fd;
    if (s.loop) eventloop_remove_fd(s.loop, fd);
    qlp_client_close(fd, nullptr);
  }
  if (s.listener >= 0) {
    if (s.loop) eventloop_remove_fd(s.loop, s.listener);
    ::close(s.listener);
  }
  // Must follow the closing above, since it overwrites the client list, listener and loop. It also
  // returns the mode and both limits to their defaults.
  s = QlpState{};
  qlp_set_trap_senders(qlp_trap_senders{});
}
