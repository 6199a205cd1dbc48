#pragma once
// The card protocol's TCP server and its JSON mode: the card-control software
// connects, asks for the card's description and sets parameter values. Every
// message in either direction is a netstring ("<length>:<JSON>,"); every
// message the card sends goes to every client. In binary mode the same
// clients speak the framed messages of QlpBinary.h.
//
// A client is sent to through its own output queue: a client that stops
// reading holds nobody else up, and is closed once more than its cap waits.
// A client whose framing breaks, or who announces a message over the size
// limit, is dropped; bad JSON and bad values are logged and ignored.
#include <cJSON.h>

#include <cstddef>

#include "multiviewer/cardlib/EventLoop.h"
#include "multiviewer/cardlib/QlpModel.h"

constexpr int kQlpClients = 200;
constexpr size_t kQlpDefaultMaxMessage = 1u << 20;
constexpr size_t kQlpClientCap = 4u << 20;
constexpr size_t kQlpRebootTextMax = 127;

using qlp_json_handler_fn = void (*)(cJSON* message);

// Card address is slot + 16. A JSON handler selects JSON mode (its presence is
// what counts); none selects binary mode (reader qlp_read_tcp, binary trap
// senders). Registers the "reboot" entry of the slot.
void qlp_init(const char* card_name, int address, eventloop* loop, qlp_json_handler_fn handler);
void qlp_defaults_init();
void qlp_set_json_handler(qlp_json_handler_fn handler);
void qlp_set_loop(eventloop* loop);
eventloop* qlp_get_loop();
// A fresh copy (the caller frees it).
char* qlp_card_name();
int qlp_card_address();
// The text a "reboot=<text>" hub line stored, "" when none.
const char* qlp_reboot_text();

// The largest netstring body a client may announce (1 MiB unless set).
void qlp_set_max_message(size_t bytes);
// How much may wait for one client before it is closed (4 MiB unless set).
void qlp_set_client_cap(size_t bytes);

// A listener on 0.0.0.0:port; the listening socket or -1.
int qlp_listen(int port);
int qlp_listen_nodelay(int port, int nodelay);
// The same on a given address; port 0 takes a free port (see qlp_listen_port).
int qlp_listen_at(const char* host, int port, int nodelay);
int qlp_listen_port();
int qlp_accept(int fd, void* data);
// Enters a connected socket as a client (qlp_accept's second half); with no
// loop stored, the caller runs the mode's reader on it. 0, or -1 when refused.
int qlp_adopt_client(int fd);
void qlp_client_close(int fd, void* data);
int qlp_client_count();

// The client's read handlers (JSON, binary): nonzero drops the client. The
// binary reader keeps what a read brings until a message is whole.
int qlp_read_json(int fd, void* data);
int qlp_read_tcp(int fd, void* data);
// Queues the bytes for every client; a client past its cap, or whose socket
// failed, is closed (`what` names the mode in the log line).
void qlp_tcp_broadcast(const void* data, size_t length, const char* what);
void qlp_json_handle_msg(cJSON* message);
void qlp_json_broadcast(const cJSON* message);
void qlp_json_send_trap(int slot, unsigned oid);
void qlp_json_send_trap_with_slot(int slot, unsigned oid);
cJSON* qlp_json_value_message(qlp_param* p);
cJSON* qlp_json_device_message(int slot);
void qlp_param_cb_handler(qlp_param* p);
void qlp_param_cb_handler_noisy(qlp_param* p);
void array_cb_handler(scl_entry* entry);
void qlp_json_handler(cJSON* message);
void qlp_json_send_debug_text(int slot, const char* text);

// Installs the value handler and notifier that linked entries call, and the
// JSON array element handler; with neither, the binary defaults (type 0x10).
void qlp_set_value_handlers(qlp_value_fn value, qlp_value_fn notifier);

// Closes the listener and every client and forgets the protocol state, for
// tests.
void qlp_server_reset();
