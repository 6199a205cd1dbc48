#pragma once
// The card protocol's binary mode: 9-byte headers (magic BA D2 AC E5, source,
// destination, type, 16-bit length) and payloads of at most 260 bytes that
// read and set the card model, their replies (type | 0x80, status in payload
// byte 0) and the notifications the card sends on its own. Messages travel
// over the card server's TCP clients and, when a CAN descriptor is set, over
// a CAN bus in 8-byte frames with a CRC-16/KERMIT over long payloads.
//
// A card's address is its slot + 16; the card sends to address 2, and 63 is
// the broadcast. Event loop thread only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "multiviewer/cardlib/QlpModel.h"

constexpr size_t kQlpMaxPayload = 260;
constexpr size_t kQlpHeaderSize = 9;
constexpr unsigned kQlpControllerAddress = 2;
constexpr unsigned kQlpBroadcastAddress = 63;

// Reply status codes.
enum qlp_status : unsigned char {
  QLP_OK = 0,
  QLP_FAILED = 1,
  QLP_BAD_LENGTH = 2,
  QLP_TEXT_FOLLOWS = 3,
  QLP_NOT_AVAILABLE = 17,
  QLP_REFUSED = 18,
  QLP_NOT_READY = 19,
  QLP_BUSY = 20,
  QLP_OUT_OF_RANGE = 21,
  QLP_BAD_CHECKSUM = 22,
  QLP_TOO_LARGE = 23,
};

struct qlp_msg {
  unsigned char source = 0;
  unsigned char destination = 0;
  unsigned char type = 0;
  size_t length = 0;
  unsigned char payload[kQlpMaxPayload] = {};
};

// ------------------------------------------------------------------ TCP

// Takes one message off the front of a client's byte stream: 1 a message
// (removed from `in`), 0 wait for more, -1 the magic is wrong, -2 the
// announced length is over 260. Logs the two errors.
int qlp_take_tcp(std::string& in, qlp_msg* out);
// A whole message from a TCP client: the connection handshake is noted, one
// for this card dispatched, any other logged.
void qlp_tcp_received(qlp_msg* m);
// Header and payload as they go on the wire.
std::string qlp_wire(const qlp_msg* m);

// ------------------------------------------------------------- dispatch

void qlp_dispatch(qlp_msg* m);
// Sends what the card originates: TCP, the CAN bus, or both (TCP-only
// parameters and OID 0x0105), only from an active slot.
void qlp_send(qlp_msg* m);
void qlp_send_tcp(const qlp_msg* m);
void qlp_send_can(const qlp_msg* m);

using qlp_msg_fn = void (*)(qlp_msg* m);
// Broadcast type 1 (destination 63) and type 0xC9; none ignores them.
void qlp_set_broadcast_handler(qlp_msg_fn handler);
void qlp_set_ext_handler(qlp_msg_fn handler);

// The text type 0x56 answers (qlp_mib_init and the card information block
// set it).
void qlp_set_product_text(const char* text);
const char* qlp_product_text();

// ------------------------------------------------------------------ CAN

// One frame as the CAN device reads and writes it. Identifier: bits 22..27
// source, 16..21 destination, 8..15 type, 0x10 first frame, 0x08 last.
struct qlp_can_record {
  uint32_t flags = 0;  // 4: extended frame
  uint32_t id = 0;
  uint32_t timestamp = 0;
  uint16_t length = 0;
  uint8_t data[8] = {};
};
constexpr uint32_t kQlpCanExtended = 4;
constexpr uint32_t kQlpCanFirst = 0x10;
constexpr uint32_t kQlpCanLast = 0x08;

void qlp_set_can_fd(int fd);
int qlp_get_can_fd();
// After each CAN send, 500 µs per payload byte.
void qlp_set_can_pacing(int on);
// The read handler of the CAN descriptor: one record per call; 1 when the
// device is gone.
int qlp_read_can(int fd, void* data);
// One frame into the reassembly; a whole message for this card (or the
// broadcast) goes to the dispatcher.
void qlp_can_receive(const qlp_can_record* frame);
// The CRC of CAN fragments and uploads: CRC-16/KERMIT.
uint16_t qlp_crc(const void* data, size_t length);

// ------------------------------------------------------------ packet log

// On: every packet is logged; off: only value reads and sets (types
// 0x49-0x4D) of the watched OID ranges.
void qlp_set_packet_log(int on);
void qlp_log_watch(unsigned low, unsigned high);
void qlp_log_packet(const char* label, const qlp_msg* m);

// --------------------------------------------------------- notifications

// Type 0x10: the parameter's whole value (the binary value handlers).
void qlp_send_value(qlp_param* p);
void qlp_send_value_quiet(qlp_param* p);
void qlp_send_array_value(scl_entry* entry);
// Type 0x11.
void qlp_send_trap(int slot, int kind, unsigned oid, int argument);
void qlp_send_constraint_trap(int slot, unsigned oid, int both_choices);
// Kinds 5, 6 and 7.
void qlp_send_text_trap(int slot, int kind, const char* text);
// Type 0: the raw text.
void qlp_send_debug_text(int slot, const char* text, size_t length);
// Type 0x49 to another card.
void qlp_request_value(int slot, unsigned destination, unsigned oid);
// The slot-control handler of "debug" and "debug.can".
void qlp_debug_scl_handler(scl_entry* entry, const char* value);
// The trap senders binary mode installs in the model.
qlp_trap_senders qlp_binary_trap_senders();

// The 512-byte card information block: serial (OID 0xFF01), the text of OID
// 0x0102 and the product text, when it names this card.
void qlp_load_card_info(int slot, const char* path);

// Encodes a constraint as descriptors carry it (kind, count of bytes that
// follow, content); false when it does not fit in 257 bytes.
bool qlp_constraint_encode(const qlp_constraint* c, std::string& out);

// Forgets the CAN state, handlers, log settings and product text, for tests.
void qlp_binary_reset();
