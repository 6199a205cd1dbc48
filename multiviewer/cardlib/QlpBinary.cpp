/*
 * Answers binary parameter requests that arrive over TCP or a CAN device, and sends value and trap
 * messages of its own. TCP bytes pass through qlp_take_tcp and qlp_tcp_received, CAN records
 * through qlp_read_can and qlp_can_receive; both paths end in qlp_dispatch. There handle() usually
 * writes the reply over the request's own payload, and qlp_send picks the transport. Settings,
 * handlers and half-received CAN data live in the one object behind state(), without locking. An
 * address is the slot number plus 16, and numbers on the wire are big-endian.
 */
#include "multiviewer/cardlib/QlpBinary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/util/Crc16.h"
#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/EventComm.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpServer.h"
#include "multiviewer/cardlib/QlpUpload.h"
#include "platform/Paths.h"

namespace {

// The start of each TCP message: qlp_wire writes it and qlp_take_tcp insists on it.
const unsigned char kMagic[4] = {0xBA, 0xD2, 0xAC, 0xE5};

// The multi-frame CAN message being gathered. `msg.length` counts the payload bytes so far;
// `expected` and `crc` come from the first frame and are compared once the last one is in.
struct CanAssembly {
  bool active = false;
  qlp_msg msg;
  size_t expected = 0;
  uint16_t crc = 0;
};

// A `can_fd` of -1 means there is no CAN device, and qlp_send then uses TCP. `watched` holds
// inclusive OID ranges that are logged even with the packet log off.
struct BinaryState {
  int can_fd = -1;
  bool pacing = false;
  bool packet_log = false;
  std::vector<std::pair<unsigned, unsigned>> watched;
  qlp_msg_fn broadcast = nullptr;
  qlp_msg_fn ext = nullptr;
  std::string product;
  CanAssembly can;
  // A record the CAN device handed over in pieces.
  unsigned char partial[sizeof(qlp_can_record)] = {};
  size_t partial_fill = 0;
};

BinaryState& state() {
  static auto* s = new BinaryState();  // never destroyed: handlers may run at exit
  return *s;
}

unsigned be16(const unsigned char* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }
void putBe16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

// Builds a reply's payload piece by piece; `ok` turns false once it would
// pass the 260 bytes.
struct Writer {
  // `at` is the next offset to write. A start above 0 leaves the request's leading bytes, such as
  // its OID, in place as part of the reply.
  unsigned char* base;
  size_t at = 0;
  bool ok = true;
  explicit Writer(unsigned char* payload, size_t start = 0) : base(payload), at(start) {}
  void byte(unsigned v) {
    if (at + 1 > kQlpMaxPayload) {
      ok = false;
      return;
    }
    base[at++] = static_cast<unsigned char>(v);
  }
  void be16(unsigned v) {
    byte(v >> 8);
    byte(v & 0xFF);
  }
  void bytes(const void* data, size_t n) {
    if (at + n > kQlpMaxPayload) {
      ok = false;
      return;
    }
    std::memcpy(base + at, data, n);
    at += n;
  }
  // A text with its NUL, preceded by its length + 1.
  void text(const std::string& t) {
    // "abc" becomes 04 61 62 63 00. Length and copy are both capped at 255 bytes, so a text above
    // 254 characters is cut and goes without its NUL.
    byte(static_cast<unsigned>(std::min<size_t>(t.size() + 1, 255)));
    bytes(t.c_str(), std::min<size_t>(t.size() + 1, 255));
  }
  // An overflow gives 0, which qlp_dispatch takes as "send nothing", so a truncated reply never
  // leaves.
  int length() const { return ok ? static_cast<int>(at) : 0; }
};

// An error reply: the status in byte 0, the request's length.
int status(qlp_msg* m, unsigned code) {
  // Since only byte 0 changes, the requester gets its OID and other fields back with the error.
  m->payload[0] = static_cast<unsigned char>(code);
  return static_cast<int>(std::max<size_t>(m->length, 1));
}

// Clamped to 1..4 because the integer encoders shift a 32-bit value by whole bytes.
int elementSize(const qlp_param* p) { return std::max(1, std::min<int>(p->size, 4)); }

long elementValue(const qlp_param* p, size_t i) {
  return i < p->elements.size() && p->elements[i] ? p->elements[i]->value : 0;
}

// The parameter's value as types 0x49 and 0x10 carry it; false when it does
// not fit.
bool valueData(qlp_param* p, std::string& out) {
  out.clear();
  if (p->type == QLP_STRING) {
    const char* t = qlp_param_get_str(p);
    out.assign(t, std::strlen(t) + 1);
  } else if (p->type == QLP_STRING_ARRAY) {
    for (core_param* c : p->elements) {
      const std::string t = c ? param_get_str(c) : "";
      // The length byte counts the NUL as well, so an element can hold at most 254 characters.
      if (t.size() + 1 > 255) return false;
      out += static_cast<char>(t.size() + 1);
      out.append(t.c_str(), t.size() + 1);
    }
  } else if (p->type == QLP_BYTE_ARRAY) {
    for (core_param* c : p->elements) {
      // For a byte parameter `value` is the byte count, so unset and empty elements add nothing.
      if (!c || c->value <= 0) continue;
      std::vector<unsigned char> bytes(static_cast<size_t>(c->value));
      out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(param_get_bytes(c, bytes.data())));
    }
  } else if (!p->elements.empty() && p->elements[0]) {
    const int size = elementSize(p);
    for (size_t i = 0; i < p->elements.size(); ++i) {
      const uint32_t v = static_cast<uint32_t>(elementValue(p, i));
      // Highest byte first: 300 in two bytes goes out as 01 2C.
      for (int b = size - 1; b >= 0; --b) out += static_cast<char>(v >> (8 * b));
    }
  }
  // The replies carry the data length in a single byte.
  return out.size() <= 255;
}

// Fills status 0, OID, data length and data; the reply's length, or 0 when
// it would not fit.
int valueReply(qlp_param* p, unsigned char* payload) {
  std::string data;
  Writer w(payload);
  w.byte(QLP_OK);
  w.be16(p->oid);
  // Status, OID and length take 4 bytes, so even 255 data bytes reach only 259 of the 260.
  if (!valueData(p, data) || 4 + data.size() > kQlpMaxPayload) {
    log_msg(4, "param_get_value: buf too small\n");
    return 0;
  }
  w.byte(static_cast<unsigned>(data.size()));
  w.bytes(data.data(), data.size());
  return w.length();
}

const char* kConstraintError =
    "<html><center>Constraint error.<br><bg#FF0000;fg#FFFFFF>Too many choices to show.<br>"
    "Please report this to the card's supplier.</center></html>";

// Type 0x47.
int descriptorReply(qlp_param* p, qlp_msg* m) {
  std::string constraint;
  int widget = p->shown ? p->widget : 2;
  // The header takes 11 bytes and the name its length plus 2, so the sum of 14 keeps one byte
  // spare. A constraint that cannot be sent is replaced by a single choice whose label shows the
  // error, so the parameter still gets a descriptor.
  if (!qlp_constraint_encode(p->constraint, constraint) ||
      14 + p->name.size() + constraint.size() > kQlpMaxPayload) {
    std::string why;
    // Encoded again only for the size in the log; a failed encoding leaves the string empty and
    // logs 0.
    qlp_constraint_encode(p->constraint, why);
    log_msg(4, "PARAM: %s (%04X) Constraint is too large: %zu bytes.\n", p->name.c_str(), p->oid,
            why.empty() ? static_cast<size_t>(0) : why.size());
    qlp_constraint error;
    error.kind = QLP_CONSTRAINT_INT_CHOICE;
    error.choices.push_back({0, kConstraintError});
    constraint.clear();
    qlp_constraint_encode(&error, constraint);
    widget = 12;
  }
  Writer w(m->payload);
  w.byte(QLP_OK);
  w.be16(p->oid);
  w.byte(0);  // filled below
  w.byte(2);
  w.byte(p->type);
  w.be16(static_cast<unsigned>(std::min<size_t>(p->size * p->elements.size(), 0xFFFF)));
  w.byte(p->writable);
  w.byte(p->precision);
  w.byte(static_cast<unsigned>(widget));
  if (!w.ok || p->name.size() + 1 > 255) {
    log_msg(4, "param_output: buf too small for header");
    return 0;
  }
  w.text(p->name);
  w.bytes(constraint.data(), constraint.size());
  if (!w.ok) {
    log_msg(4, "param_output: buf too small for data\n");
    return 0;
  }
  // Counts what follows byte 4. With the name "abc" and no constraint the writer stands at 11 + 5
  // + 2 = 18, and the byte becomes 13.
  m->payload[3] = static_cast<unsigned char>(w.at - 4 - 1);
  return w.length();
}

// Type 0x4A. The reply is the request with its status.
unsigned setValue(qlp_param* p, const qlp_msg* m) {
  if (!p->writable) return QLP_NOT_READY;
  // Byte 3 announces the data length. Checking it against the bytes received here lets the cases
  // below use it as their bound.
  if (m->length < 4 || m->length < static_cast<size_t>(m->payload[3]) + 4) return QLP_BAD_LENGTH;
  const unsigned char* data = m->payload + 4;
  const size_t end = m->payload[3];
  const qlp_constraint* c = p->constraint;
  // An extended constraint only names a record; the limits to check are in that record's own
  // constraint.
  if (c && c->kind == QLP_CONSTRAINT_EXTENDED) {
    const qlp_ext* e = qlp_ext_find(p->slot, c->ext_oid);
    c = e ? e->constraint : nullptr;
  }
  unsigned result = QLP_OK;
  switch (p->type) {
    case QLP_INT16:
    case QLP_INT16_ARRAY:
    case QLP_INT32:
    case QLP_INT32_ARRAY: {
      const size_t size = p->type == QLP_INT16 || p->type == QLP_INT16_ARRAY ? 2 : 4;
      // Stops at whichever ends first, the elements or the data, and ignores a partial value: 5
      // bytes for a 16-bit array set at most two elements.
      for (size_t i = 0, at = 0; i < p->elements.size() && at + size <= end; ++i, at += size) {
        const long raw = size == 2 ? static_cast<long>(be16(data + at))
                                   : static_cast<long>(static_cast<int32_t>(be16(data + at) << 16 | be16(data + at + 2)));
        if (!qlp_constraint_check(c, raw)) {
          result = QLP_REFUSED;
          // A refused element does not stop the ones after it, so QLP_REFUSED can mean that part
          // of the array was set.
          continue;
        }
        // The constraint check sees 16 bits unsigned and the parameter gets them signed: FF FE is
        // checked as 65534 and set as -2.
        const long value = size == 2 ? static_cast<long>(static_cast<int16_t>(raw)) : raw;
        if (qlp_param_set_int(p, i, value) != 0) result = QLP_REFUSED;
      }
      return result;
    }
    case QLP_STRING: {
      const size_t length = m->payload[3];
      // The announced length may include the NUL, hence size + 1. strnlen then ends the text at
      // the first NUL, or at the length if there is none.
      if (length == 0 || length > static_cast<size_t>(p->size) + 1 || length > end) return QLP_REFUSED;
      const char* text = reinterpret_cast<const char*>(data);
      return qlp_param_set_text(p, 0, text, strnlen(text, length)) == 0 ? QLP_OK : QLP_REFUSED;
    }
    case QLP_STRING_ARRAY: {
      size_t at = 0;
      for (size_t i = 0; i < p->elements.size() && at < end; ++i) {
        const size_t length = data[at++];
        // A malformed length ends the loop, since the next element can no longer be located;
        // elements set before it keep their new values.
        if (length == 0 || length > static_cast<size_t>(p->size) + 1 || at + length > end) return QLP_REFUSED;
        const char* text = reinterpret_cast<const char*>(data + at);
        if (qlp_param_set_text(p, i, text, strnlen(text, length)) != 0) result = QLP_REFUSED;
        at += length;
      }
      return result;
    }
    case QLP_BYTE_ARRAY: {
      core_param* element = p->elements.empty() ? nullptr : p->elements[0];
      if (!element || !element->name) return QLP_FAILED;
      const size_t count = std::min<size_t>(m->payload[3], end);
      static const char* const hex = "0123456789abcdef";
      std::string line = std::string(element->name) + "=";
      // The line stays within 576 bytes including its newline. The largest value, 255 bytes, needs
      // 510 digits, so nothing is cut while the name has at most 64 characters.
      for (size_t i = 0; i < count && line.size() + 3 <= 576; ++i) {
        line += hex[data[i] >> 4];
        line += hex[data[i] & 15];
      }
      line += '\n';
      // The new value goes out as a "name=hex" line through scl_notify; the element is not written
      // here.
      return scl_notify(p->scl, line.data(), line.size()) == 0 ? QLP_OK : QLP_REFUSED;
    }
    default:
      return QLP_FAILED;
  }
}

// Type 0x4C.
int elementReply(qlp_param* p, qlp_msg* m) {
  if (!qlp_type_is_array(p->type)) return status(m, QLP_FAILED);
  if (m->length < 5) return status(m, QLP_BAD_LENGTH);
  const size_t index = be16(m->payload + 3);
  if (index >= p->elements.size()) return status(m, QLP_OUT_OF_RANGE);
  // Bytes 1 to 4 of the request, OID and index, stay in place and become part of the reply.
  Writer w(m->payload, 5);
  m->payload[0] = QLP_OK;
  if (qlp_type_is_string(p->type)) {
    const std::string t = p->elements[index] ? param_get_str(p->elements[index]) : "";
    if (t.size() + 2 > 255) {
      log_msg(4, "param_get_value: buf too small\n");
      return 0;
    }
    // This outer length also counts the inner length byte: "ab" goes out as 04 03 61 62 00.
    w.byte(static_cast<unsigned>(t.size() + 2));
    w.text(t);
  } else {
    const int size = elementSize(p);
    w.byte(static_cast<unsigned>(size));
    const uint32_t v = static_cast<uint32_t>(elementValue(p, index));
    for (int b = size - 1; b >= 0; --b) w.byte((v >> (8 * b)) & 0xFF);
  }
  return w.length();
}

// Type 0x4D.
unsigned setElement(qlp_param* p, const qlp_msg* m) {
  if (!qlp_type_is_array(p->type)) return QLP_FAILED;
  if (!p->writable) return QLP_NOT_READY;
  if (m->length < 6) return QLP_BAD_LENGTH;
  const size_t index = be16(m->payload + 3);
  if (index >= p->elements.size()) return QLP_OUT_OF_RANGE;
  const size_t length = m->payload[5];
  const unsigned char* data = m->payload + 6;
  // Payload bytes really received after the length byte. Limiting strnlen to them keeps a text
  // without a NUL from reading past the message.
  const size_t carried = m->length - 6;
  if (qlp_type_is_string(p->type)) {
    if (length > static_cast<size_t>(p->size) + 2) return QLP_BAD_LENGTH;
    const char* text = reinterpret_cast<const char*>(data);
    return qlp_param_set_text(p, index, text, strnlen(text, std::min(length, carried))) == 0 ? QLP_OK : QLP_REFUSED;
  }
  if (length != static_cast<size_t>(elementSize(p)) || carried < length) return QLP_BAD_LENGTH;
  uint32_t v = 0;
  for (size_t i = 0; i < length; ++i) v = v << 8 | data[i];
  // Two bytes are sign-extended, so FF FE becomes -2; a single byte stays unsigned, so FF is 255.
  const long value = length == 2 ? static_cast<long>(static_cast<int16_t>(v)) : static_cast<long>(static_cast<int32_t>(v));
  return qlp_param_set_int(p, index, value) == 0 ? QLP_OK : QLP_REFUSED;
}

// Types 0x46 and 0x4F: a page of at most 128 OIDs from an index.
int oidPage(qlp_msg* m, const std::vector<unsigned>& oids) {
  // A start beyond the list is pulled back to its end and gives an empty page, which tells the
  // requester that it has everything. A request without an index starts at 0.
  const size_t start = std::min<size_t>(m->length >= 3 ? be16(m->payload + 1) : 0, oids.size());
  // 4 header bytes and 128 two-byte OIDs fill the 260 bytes exactly. For 300 OIDs a page starting
  // at 256 holds 44.
  const size_t n = std::min<size_t>(128, oids.size() - start);
  Writer w(m->payload);
  w.byte(QLP_OK);
  w.be16(static_cast<unsigned>(start));
  w.byte(static_cast<unsigned>(n));
  for (size_t i = 0; i < n; ++i) w.be16(oids[start + i]);
  return w.length();
}

int countReply(qlp_msg* m, size_t count) {
  m->payload[0] = QLP_OK;
  putBe16(m->payload + 1, static_cast<unsigned>(std::min<size_t>(count, 0xFFFF)));
  return 3;
}

int menuReply(int slot, qlp_msg* m) {
  if (m->length < 3) return status(m, QLP_BAD_LENGTH);
  qlp_menu* menu = qlp_menu_find(slot, m->payload[1], m->payload[2]);
  if (!menu) return status(m, QLP_FAILED);
  // The reply keeps bytes 1 and 2, which named the menu in the request.
  Writer w(m->payload, 3);
  m->payload[0] = QLP_OK;
  if (m->type == 0x52) {
    if (menu->name.size() + 1 > 255) {
      log_msg(4, "menu_get_name length > bufsize\n: %m\n");
      return 0;
    }
    w.text(menu->name);
    w.be16(menu->unique);
    if (!menu->extra.empty()) w.text(menu->extra);
    if (!w.ok) log_msg(4, "menu_get_name length > bufsize\n: %m\n");
  } else if (m->type == 0x53) {
    w.byte(static_cast<unsigned>(std::min<size_t>(menu->oids.size(), 255)));
    // From offset 4 there is room for 128 OIDs; a longer menu overflows the writer and gets no
    // reply.
    for (uint16_t oid : menu->oids) w.be16(oid);
    if (!w.ok) log_msg(4, "param_output: buf too small for data\n");
  } else {  // 0x5A
    w.byte(static_cast<unsigned>(menu->state));
  }
  return w.length();
}

// Types 0x57 and 0x58.
int mibTextReply(qlp_param* p, qlp_msg* m) {
  const std::string& text = m->type == 0x57 ? p->mib_object : p->mib_notification;
  if (text.empty()) return status(m, QLP_NOT_AVAILABLE);
  Writer w(m->payload, 3);
  m->payload[0] = QLP_OK;
  w.text(text);
  return w.length();
}

// Type 0x59: chunks of 252 bytes of the record's data.
int extChunkReply(int slot, qlp_msg* m) {
  if (m->length < 5) return status(m, QLP_BAD_LENGTH);
  const qlp_ext* e = qlp_ext_find(slot, be16(m->payload + 1));
  if (!e) return status(m, QLP_FAILED);
  const size_t index = be16(m->payload + 3);
  // 252 data bytes after the 8 header bytes make a full payload. A record of 600 bytes goes out as
  // 252, 252 and 96 bytes for indexes 0, 1 and 2, with 1, 2 and 0 as the next index, where 0 marks
  // the end. An index past the data gets no reply.
  const size_t offset = index * 252;
  if (offset >= e->data.size()) return 0;
  const size_t n = std::min<size_t>(252, e->data.size() - offset);
  const bool last = offset + n >= e->data.size();
  m->payload[0] = QLP_OK;
  putBe16(m->payload + 5, last ? 0 : static_cast<unsigned>(index + 1));
  m->payload[7] = static_cast<unsigned char>(n);
  std::memcpy(m->payload + 8, e->data.data() + offset, n);
  return static_cast<int>(8 + n);
}

// Type 0x44: one hub line for the store. A line holding CR or LF would
// speak further lines to the hub, so it is refused.
int hubLine(qlp_msg* m) {
  const char* text = reinterpret_cast<const char*>(m->payload);
  // The message length bounds the search, so the text may come without a NUL.
  const size_t length = strnlen(text, m->length);
  if (length == 0 || std::memchr(text, '\n', length) || std::memchr(text, '\r', length)) {
    log_msg(4, "qlp: hub line refused: empty or holding a line break\n");
    m->payload[0] = QLP_REFUSED;
    return 1;
  }
  std::string line(text, length);
  line += '\n';
  // A line that could not be delivered is only logged; the requester still receives QLP_OK.
  if (scl_default_writer(line.data(), line.size()) != 0) log_msg(4, "qlp: no hub connection for %s", line.c_str());
  m->payload[0] = QLP_OK;
  return 1;
}

// The reply length of a request to an active slot (-1: error reply).
int handle(int slot, qlp_msg* m) {
  const unsigned type = m->type;
  // These types carry an OID in bytes 1 and 2. Resolving it before the switch gives their cases a
  // non-null p; the other cases must not use it.
  const bool needsOid = (type >= 0x47 && type <= 0x4D) || type == 0x57 || type == 0x58 || type == 0x5B;
  qlp_param* p = nullptr;
  if (needsOid) {
    if (m->length < 3) return status(m, QLP_BAD_LENGTH);
    p = qlp_param_find(slot, be16(m->payload + 1));
    // An unknown OID gives -1, which qlp_dispatch turns into a QLP_FAILED reply.
    if (!p) return -1;
  }
  switch (type) {
    case 0x40:
      return qlp_upload_begin(m);
    case 0x41:
      return qlp_upload_data(m);
    case 0x42:
      return qlp_upload_finish(m, qlp_get_loop());
    case 0x43:
      return qlp_reboot_query(slot, m);
    case 0x44:
      return hubLine(m);
    case 0x45:
      return countReply(m, qlp_slot_params(slot).size());
    case 0x46: {
      std::vector<unsigned> oids;
      for (const qlp_param* q : qlp_slot_listing(slot)) oids.push_back(q->oid);
      return oidPage(m, oids);
    }
    case 0x47:
      return descriptorReply(p, m);
    case 0x48: {
      Writer w(m->payload, 3);
      m->payload[0] = QLP_OK;
      w.text(p->name);
      return w.length();
    }
    case 0x49:
      return valueReply(p, m->payload);
    case 0x4A:
      return status(m, setValue(p, m));
    case 0x4C:
      return elementReply(p, m);
    case 0x4D:
      return status(m, setElement(p, m));
    case 0x4E:
      return countReply(m, qlp_slot_exts(slot).size());
    case 0x4F: {
      std::vector<unsigned> oids;
      for (const qlp_ext* e : qlp_slot_exts(slot)) oids.push_back(e->oid);
      return oidPage(m, oids);
    }
    case 0x50: {
      if (m->length < 2) return status(m, QLP_BAD_LENGTH);
      const char* name = m->payload[1] == 0 ? "Status" : m->payload[1] == 1 ? "Config" : "Unknown";
      m->payload[2] = 0;
      Writer w(m->payload, 3);
      w.text(name);
      return w.length();
    }
    case 0x51:
      if (m->length < 2) return status(m, QLP_BAD_LENGTH);
      m->payload[0] = QLP_OK;
      m->payload[2] = static_cast<unsigned char>(std::min<size_t>(qlp_menu_count(slot, m->payload[1]), 255));
      return 3;
    case 0x52:
    case 0x53:
    case 0x5A:
      return menuReply(slot, m);
    case 0x56: {
      Writer w(m->payload, 1);
      m->payload[0] = QLP_OK;
      w.text(state().product);
      return w.length();
    }
    case 0x57:
    case 0x58:
      return mibTextReply(p, m);
    case 0x59:
      return extChunkReply(slot, m);
    case 0x5B:
      if (p->extra == 0) return status(m, QLP_NOT_AVAILABLE);
      m->payload[0] = QLP_OK;
      m->payload[3] = 1;
      m->payload[4] = p->extra;
      return 5;
    // Handed to the installed handler, if there is one; returning 0 means no reply is sent from
    // here.
    case 0xC9:
      if (state().ext) state().ext(m);
      return 0;
    default:
      log_msg(4, "UNSUPPORTED cmd: %02x\n", type);
      return -1;
  }
}

// Every message this card starts by itself, except qlp_request_value, is built here. Since it ends
// in qlp_send, one from an inactive slot is dropped there.
void sendFromSlot(int slot, unsigned type, const unsigned char* payload, size_t length) {
  qlp_msg m;
  m.source = static_cast<unsigned char>(slot + 16);
  m.destination = kQlpControllerAddress;
  m.type = static_cast<unsigned char>(type);
  m.length = std::min(length, kQlpMaxPayload);
  if (m.length) std::memcpy(m.payload, payload, m.length);
  qlp_send(&m);
}

bool watched(const qlp_msg* m) {
  // Replies have the top bit set, so masking it matches both directions: CA counts as 4A. The
  // range covers types whose payload has an OID in bytes 1 and 2.
  const unsigned type = m->type & 0x7F;
  if (type < 0x49 || type > 0x4D || m->length < 3) return false;
  const unsigned oid = be16(m->payload + 1);
  for (const auto& [low, high] : state().watched)
    if (oid >= low && oid <= high) return true;
  return false;
}

// `expected` and `crc` may stay, since the next multi-frame start overwrites both.
void canDiscard() {
  state().can.active = false;
  state().can.msg.length = 0;
}

void canDeliver(qlp_msg* m) {
  qlp_log_packet("CAN RX", m);
  qlp_dispatch(m);
}

void descriptorTrap(int slot, unsigned oid, int change) { qlp_send_trap(slot, 2, oid, change); }
void menuTrap(int slot, unsigned menu, int menuState) { qlp_send_trap(slot, 3, menu, menuState); }
void extTrap(int slot, unsigned oid) { qlp_send_trap(slot, 4, oid, 0); }

// The printable characters of a field.
std::string printable(const unsigned char* bytes, size_t n, bool (*keep)(unsigned char)) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    if (keep(bytes[i])) out += static_cast<char>(bytes[i]);
  return out;
}

void setQuietlyAndAnnounce(int slot, unsigned oid, const std::string& text) {
  qlp_param* p = qlp_param_find(slot, oid);
  // Only the first element is set; an unknown OID or an empty parameter is passed over silently.
  if (!p || p->elements.empty() || !p->elements[0]) return;
  core_param* c = p->elements[0];
  if (c->handler)
    c->handler(c, text.c_str());
  else
    param_set_str_quiet(c, text.c_str());
  if (qlp_value_handler()) qlp_value_handler()(p);
}

}  // namespace

// ------------------------------------------------------------------ TCP

int qlp_take_tcp(std::string& in, qlp_msg* out) {
  // Returns 1 with one message moved from `in` to `out`, 0 when more bytes are needed, -1 for a
  // wrong start and -2 for an oversized length. `in` changes only on 1, so the caller repeats the
  // call to take several messages that arrived together.
  if (in.size() < kQlpHeaderSize) {
    // A wrong start is known as soon as it arrives.
    if (std::memcmp(in.data(), kMagic, std::min<size_t>(in.size(), 4)) != 0) {
      log_msg(4, "qlp_read_tcp: invalid message start\n");
      return -1;
    }
    return 0;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  if (std::memcmp(bytes, kMagic, 4) != 0) {
    log_msg(4, "qlp_read_tcp: invalid message start\n");
    return -1;
  }
  const size_t length = be16(bytes + 7);
  // Checked before waiting for the payload, as a length that can never be accepted would otherwise
  // keep the stream waiting; it also bounds the copy below.
  if (length > kQlpMaxPayload) {
    log_msg(4, "qlp_read_tcp: message length is too large\n");
    return -2;
  }
  if (in.size() < kQlpHeaderSize + length) return 0;
  *out = qlp_msg{};
  out->source = bytes[4];
  out->destination = bytes[5];
  out->type = bytes[6];
  out->length = length;
  std::memcpy(out->payload, bytes + kQlpHeaderSize, length);
  in.erase(0, kQlpHeaderSize + length);
  return 1;
}

void qlp_tcp_received(qlp_msg* m) {
  qlp_log_packet("ETH RX", m);
  // A write to OID FF03 is taken as a connection handshake: it is logged and gets no reply. This
  // comes before the address check, so it applies whatever the destination is.
  if (m->type == 0x4A && m->length > 5 && m->payload[1] == 0xFF && m->payload[2] == 0x03) {
    log_msg(4, "qlp.c: connection handshake, force=%d\n", static_cast<int>(be16(m->payload + 4)));
    return;
  }
  // Only the card's own address passes here, while qlp_can_receive also lets the broadcast address
  // through.
  if (m->destination != qlp_card_address()) {
    log_msg(4, "ERROR: Received a packet not for us\n");
    return;
  }
  qlp_dispatch(m);
}

// The layout qlp_take_tcp reads: 4 start bytes, source, destination, type and a two-byte length,
// nine bytes in all before the payload.
std::string qlp_wire(const qlp_msg* m) {
  std::string out(reinterpret_cast<const char*>(kMagic), 4);
  out += static_cast<char>(m->source);
  out += static_cast<char>(m->destination);
  out += static_cast<char>(m->type);
  const size_t length = std::min(m->length, kQlpMaxPayload);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out.append(reinterpret_cast<const char*>(m->payload), length);
  return out;
}

// ------------------------------------------------------------- dispatch

void qlp_dispatch(qlp_msg* m) {
  if (m->destination == kQlpBroadcastAddress) {
    // Broadcasts go only to the installed handler, only for type 1, and are never answered.
    if (m->type == 1 && state().broadcast) state().broadcast(m);
    return;
  }
  const int slot = static_cast<int>(m->destination) - 16;
  if (!qlp_slot_active(slot)) return;
  // What the request did not fill is not stale bytes of an earlier message.
  if (m->length < kQlpMaxPayload) std::memset(m->payload + m->length, 0, kQlpMaxPayload - m->length);
  const int length = handle(slot, m);
  // 0 means that the request gets no reply, either by design or because the reply did not fit.
  if (length == 0) return;
  m->length = static_cast<size_t>(length < 0 ? status(m, QLP_FAILED) : length);
  // The request object becomes the reply: a 49 from address 01 to 10 goes back as C9 from 10 to
  // 01.
  std::swap(m->source, m->destination);
  m->type |= 0x80;
  qlp_send(m);
}

void qlp_send(qlp_msg* m) {
  if (!qlp_slot_active(static_cast<int>(m->source) - 16)) return;
  const bool can = state().can_fd >= 0;
  // Value messages are routed by their parameter: an unknown OID is dropped, a TCP-only one skips
  // CAN, and 0105 goes to both transports. Anything else takes CAN when there is a device, and TCP
  // otherwise.
  if (m->type == 0x10) {
    const unsigned oid = m->length >= 3 ? be16(m->payload + 1) : 0;
    const qlp_param* p = qlp_param_find(m->source - 16, oid);
    if (!p) {
      log_msg(4, "Cannot find qlp_param for slot %d OID 0x%04x\n", m->source - 16, oid);
      return;
    }
    if (qlp_param_is_tcp_only(p)) {
      qlp_send_tcp(m);
      return;
    }
    if (oid == 0x0105) {
      if (can) qlp_send_can(m);
      qlp_send_tcp(m);
      return;
    }
  }
  if (!can) {
    qlp_send_tcp(m);
    return;
  }
  qlp_send_can(m);
  // Waits 500 us per payload byte, so 100 bytes hold the calling thread for 50 ms.
  if (state().pacing) ::usleep(static_cast<useconds_t>(500 * m->length));
}

void qlp_send_tcp(const qlp_msg* m) {
  qlp_log_packet("ETH TX", m);
  const std::string wire = qlp_wire(m);
  qlp_tcp_broadcast(wire.data(), wire.size(), "tcp");
}

void qlp_send_can(const qlp_msg* m) {
  qlp_log_packet("CAN TX", m);
  // Six bits of source, six of destination and the type share the identifier: source 10,
  // destination 01 and type C9 give 0401C900 before the first and last flags. Addresses above 3F
  // lose their upper bits.
  const uint32_t id = static_cast<uint32_t>(m->source & 0x3F) << 22 | static_cast<uint32_t>(m->destination & 0x3F) << 16 |
                      static_cast<uint32_t>(m->type) << 8;
  std::vector<qlp_can_record> frames;
  const auto frame = [&](uint32_t bits, const unsigned char* data, size_t n) {
    qlp_can_record r;
    r.flags = kQlpCanExtended;
    r.id = id | bits;
    r.length = static_cast<uint16_t>(n);
    std::memcpy(r.data, data, n);
    frames.push_back(r);
  };
  const size_t length = std::min(m->length, kQlpMaxPayload);
  // Up to 8 bytes travel in one frame flagged both first and last, with no length or CRC of their
  // own.
  if (length <= 8) {
    frame(kQlpCanFirst | kQlpCanLast, m->payload, length);
  } else {
    // The first frame of a longer message holds the total length, the CRC of the whole payload and
    // only 4 payload bytes.
    unsigned char first[8];
    putBe16(first, static_cast<unsigned>(length));
    putBe16(first + 2, qlp_crc(m->payload, length));
    std::memcpy(first + 4, m->payload, 4);
    frame(kQlpCanFirst, first, 8);
    size_t at = 4;
    // Strictly more than 8, so the closing frame always carries data: 20 bytes go as 4, 8 and 8,
    // and 21 bytes as 4, 8, 8 and 1.
    while (length - at > 8) {
      frame(0, m->payload + at, 8);
      at += 8;
    }
    frame(kQlpCanLast, m->payload + at, length - at);
  }
  const size_t bytes = frames.size() * sizeof(qlp_can_record);
  // All frames go out in one write; a short or failed one is logged and not repeated.
  const ssize_t n = ::write(state().can_fd, frames.data(), bytes);
  if (n != static_cast<ssize_t>(bytes)) log_msg(4, "can write fd %d: %m\n", state().can_fd);
}

void qlp_set_broadcast_handler(qlp_msg_fn handler) { state().broadcast = handler; }
void qlp_set_ext_handler(qlp_msg_fn handler) { state().ext = handler; }
void qlp_set_product_text(const char* text) { state().product = text ? text : ""; }
const char* qlp_product_text() { return state().product.c_str(); }

// ------------------------------------------------------------------ CAN

void qlp_set_can_fd(int fd) { state().can_fd = fd; }
int qlp_get_can_fd() { return state().can_fd; }
void qlp_set_can_pacing(int on) { state().pacing = on != 0; }

uint16_t qlp_crc(const void* data, size_t length) {
  return zorvix::Crc16::compute(zorvix::Crc16::KERMIT, data, length);
}

// Collects one record across as many calls as it takes. The read never asks for more than the
// record still lacks, so the next one cannot get mixed in. End of file or a real error returns 1,
// which makes the event loop drop the descriptor.
int qlp_read_can(int fd, void*) {
  BinaryState& s = state();
  const ssize_t n = ::read(fd, s.partial + s.partial_fill, sizeof s.partial - s.partial_fill);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n <= 0) {
    log_msg(3, "can read fd %d: %m\n", fd);
    return 1;
  }
  s.partial_fill += static_cast<size_t>(n);
  if (s.partial_fill < sizeof s.partial) return 0;
  s.partial_fill = 0;
  qlp_can_record frame;
  std::memcpy(&frame, s.partial, sizeof frame);
  qlp_can_receive(&frame);
  return 0;
}

// Puts messages together from the frames qlp_send_can describes. There is a single assembly for
// all senders, so a new first frame discards whatever was unfinished, and a message reaches
// canDeliver only when it is complete and its length and CRC agree.
void qlp_can_receive(const qlp_can_record* frame) {
  CanAssembly& a = state().can;
  const unsigned destination = frame->id >> 16 & 0x3F;
  if (destination != static_cast<unsigned>(qlp_card_address()) && destination != kQlpBroadcastAddress) {
    log_msg(4, "ERROR: Received a packet not for us\n");
    return;
  }
  // A record's length field may exceed the data it holds, so it is capped before any copy.
  const size_t n = std::min<size_t>(frame->length, 8);
  const bool first = frame->id & kQlpCanFirst;
  const bool last = frame->id & kQlpCanLast;
  // Keeps the append further down within the payload. A first frame is exempt from the sum because
  // it starts again at 0.
  if (a.active && (a.msg.length >= kQlpMaxPayload || (!first && a.msg.length + n > kQlpMaxPayload))) {
    log_msg(4, "discard- qlp packet over max len\n");
    canDiscard();
    return;
  }
  if (first) {
    if (a.active) log_msg(4, "message truncated, discarding %zu\n", a.msg.length);
    canDiscard();
    a.msg = qlp_msg{};
    a.msg.source = static_cast<unsigned char>(frame->id >> 22 & 0x3F);
    a.msg.destination = static_cast<unsigned char>(destination);
    a.msg.type = static_cast<unsigned char>(frame->id >> 8);
    if (last) {
      a.msg.length = n;
      std::memcpy(a.msg.payload, frame->data, n);
      // Copied out before the assembly is cleared, since canDiscard sets its length to 0 and
      // dispatch rewrites the message into its reply.
      qlp_msg m = a.msg;
      canDiscard();
      canDeliver(&m);
      return;
    }
    // Length, CRC and 4 data bytes need all 8. As `active` stays false after any rejection here,
    // the message's later frames are discarded too.
    if (n != 8) {
      log_msg(4, "discard- incomplete first packet\n");
      return;
    }
    a.expected = be16(frame->data);
    a.crc = static_cast<uint16_t>(be16(frame->data + 2));
    if (a.expected > kQlpMaxPayload) {
      log_msg(4, "discard- qlp packet over max len\n");
      return;
    }
    std::memcpy(a.msg.payload, frame->data + 4, 4);
    a.msg.length = 4;
    a.active = true;
    return;
  }
  if (!a.active) {
    if (last) log_msg(4, "discarding trailing fragment\n");
    else log_msg(4, "discarding middle fragment\n");
    return;
  }
  // Middle frames are always full, so a short one means lost data. Only the last frame may be
  // shorter.
  if (!last && n != 8) {
    log_msg(4, "discard- incomplete middle packet\n");
    canDiscard();
    return;
  }
  std::memcpy(a.msg.payload + a.msg.length, frame->data, n);
  a.msg.length += n;
  if (!last) return;
  qlp_msg m = a.msg;
  const size_t expected = a.expected;
  const uint16_t crc = a.crc;
  canDiscard();
  // A lost middle frame shows here: if 20 bytes were announced and the 8-byte middle is missing,
  // only 12 have arrived.
  if (m.length != expected) {
    log_msg(4, "discard- bad length %zu != %zu\n", m.length, expected);
    return;
  }
  const uint16_t got = qlp_crc(m.payload, m.length);
  if (got != crc) {
    log_msg(4, "discard- bad CRC %04x != %04x\n", got, crc);
    return;
  }
  canDeliver(&m);
}

// ------------------------------------------------------------ packet log

void qlp_set_packet_log(int on) { state().packet_log = on != 0; }
// Adds a range to the earlier ones; single ranges cannot be removed, only qlp_binary_reset empties
// the list.
void qlp_log_watch(unsigned low, unsigned high) { state().watched.emplace_back(low, high); }

void qlp_log_packet(const char* label, const qlp_msg* m) {
  if (!state().packet_log && !watched(m)) return;
  // str_format reuses one buffer, so each piece is copied into `line` before the next call
  // overwrites it.
  std::string line = str_format("%s: src=%02x dst=%02x type=%02x len=%-3zu", label, m->source, m->destination,
                                m->type, m->length);
  for (size_t i = 0; i < std::min(m->length, kQlpMaxPayload); ++i) line += str_format(" %02x", m->payload[i]);
  log_msg(4, "%s\n", line.c_str());
}

// --------------------------------------------------------- notifications

void qlp_send_value(qlp_param* p) {
  unsigned char payload[kQlpMaxPayload] = {};
  const int length = valueReply(p, payload);
  // A value that does not fit gives length 0 and is not sent; valueReply has already logged it.
  if (length > 0) sendFromSlot(p->slot, 0x10, payload, static_cast<size_t>(length));
}

void qlp_send_value_quiet(qlp_param* p) { qlp_send_value(p); }

void qlp_send_array_value(scl_entry* entry) {
  if (!entry || !entry->param) {
    std::printf("array_cb_handler, no node on param!\n");
    return;
  }
  qlp_send_value(entry->param);
}

void qlp_send_trap(int slot, int kind, unsigned oid, int argument) {
  // Kind, OID and one argument byte; an argument outside 0..255 keeps only its low 8 bits.
  unsigned char payload[4] = {static_cast<unsigned char>(kind), 0, 0, static_cast<unsigned char>(argument)};
  putBe16(payload + 1, oid);
  sendFromSlot(slot, 0x11, payload, sizeof payload);
}

void qlp_send_constraint_trap(int slot, unsigned oid, int both_choices) {
  // Starts with kind 2 like descriptorTrap and has 2 in the argument's place, followed by a 16-bit
  // flag that is 1 for both choices.
  unsigned char payload[6] = {2, 0, 0, 2, 0, 0};
  putBe16(payload + 1, oid);
  putBe16(payload + 4, both_choices ? 1 : 0);
  sendFromSlot(slot, 0x11, payload, sizeof payload);
}

void qlp_send_text_trap(int slot, int kind, const char* text) {
  unsigned char payload[kQlpMaxPayload] = {};
  Writer w(payload);
  w.byte(static_cast<unsigned>(kind));
  const std::string t = text ? text : "";
  // The writer takes at most 255 bytes of text, so with the kind and the length byte this never
  // passes 257 and cannot overflow.
  w.text(t.substr(0, kQlpMaxPayload - 3));
  sendFromSlot(slot, 0x11, payload, static_cast<size_t>(w.length()));
}

// Sent as type 0 without a NUL, so the message length alone marks the end of the text; anything
// beyond one payload is cut.
void qlp_send_debug_text(int slot, const char* text, size_t length) {
  sendFromSlot(slot, 0, reinterpret_cast<const unsigned char*>(text), std::min(length, kQlpMaxPayload));
}

// Asks another address for a value. Byte 0 is where the reply puts its status, so the OID starts
// at byte 1 as in other requests.
void qlp_request_value(int slot, unsigned destination, unsigned oid) {
  qlp_msg m;
  m.source = static_cast<unsigned char>(slot + 16);
  m.destination = static_cast<unsigned char>(destination);
  m.type = 0x49;
  m.length = 3;
  putBe16(m.payload + 1, oid);
  qlp_send(&m);
}

void qlp_debug_scl_handler(scl_entry* entry, const char* value) {
  if (!entry || !value) return;
  // atoi turns text that is not a number into 0, which switches the log off. Any other entry name
  // sends the value out as debug text.
  if (entry->name == "debug.can")
    qlp_set_packet_log(std::atoi(value));
  else
    qlp_send_debug_text(entry->slot, value, std::strlen(value));
}

qlp_trap_senders qlp_binary_trap_senders() {
  qlp_trap_senders t;
  t.descriptor = descriptorTrap;
  t.constraint = qlp_send_constraint_trap;
  t.menu_state = menuTrap;
  t.ext = extTrap;
  return t;
}

void qlp_load_card_info(int slot, const char* path) {
  const int fd = ::open(zorvix::rootedPath(path ? path : "").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char block[512];
  size_t got = 0;
  while (got < sizeof block) {
    const ssize_t n = ::read(fd, block + got, sizeof block - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file shorter than 512 bytes or one starting with FF changes nothing.
  if (got != sizeof block || block[0] == 0xFF) return;
  char* name = qlp_card_name();
  // The block applies only if its name field, 16 bytes at offset 32, matches this card's name, so
  // data meant for another card is ignored.
  const bool ours = std::strncmp(reinterpret_cast<const char*>(block + 32), name, 16) == 0;
  std::free(name);
  if (!ours) return;
  const auto isPrint = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
  // Keeps digits and dots only, so a field of "v1.2b" yields the product text "1.2".
  const auto isVersion = [](unsigned char c) { return c == '.' || (c >= '0' && c <= '9'); };
  setQuietlyAndAnnounce(slot, 0xFF01, printable(block + 48, 16, isPrint));
  setQuietlyAndAnnounce(slot, 0x0102, printable(block, 32, isPrint));
  qlp_set_product_text(printable(block + 64, 32, isVersion).c_str());
}

// Writes the kind, the body length in one byte, and the body. A false return leaves `out` empty,
// and a null constraint encodes as the bare kind with length 0.
bool qlp_constraint_encode(const qlp_constraint* c, std::string& out) {
  out.clear();
  std::string body;
  const auto be = [&body](long v, int width) {
    for (int b = width - 1; b >= 0; --b) body += static_cast<char>(static_cast<unsigned long>(v) >> (8 * b));
  };
  const auto text = [&body](const std::string& t) -> bool {
    if (t.size() + 1 > 255) return false;
    body += static_cast<char>(t.size() + 1);
    body.append(t.c_str(), t.size() + 1);
    return true;
  };
  const int kind = c ? c->kind : QLP_CONSTRAINT_NONE;
  switch (kind) {
    case QLP_CONSTRAINT_RANGE: {
      // An even `sub` means 16-bit limits and an odd one 32-bit. With sub 2, min 0, max 100 and
      // step 5 the body is 02 00 00 00 64 00 05, seven bytes.
      const int width = c->sub % 2 == 0 ? 2 : 4;
      body += static_cast<char>(c->sub);
      be(c->min, width);
      be(c->max, width);
      if (c->sub == 2 || c->sub == 3) be(c->step, width);
      if (c->sub == 4 || c->sub == 5) {
        be(c->display_min, width);
        be(c->display_max, width);
      }
      break;
    }
    case QLP_CONSTRAINT_INT_CHOICE:
    case QLP_CONSTRAINT_INT_CHOICE32:
      // The two kinds differ only in the width of the count, one byte or two; choice values are
      // cut to 16 bits in both.
      if (kind == QLP_CONSTRAINT_INT_CHOICE) {
        if (c->choices.size() > 255) return false;
        be(static_cast<long>(c->choices.size()), 1);
      } else {
        be(static_cast<long>(std::min<size_t>(c->choices.size(), 0xFFFF)), 2);
      }
      for (const qlp_choice& choice : c->choices) {
        be(choice.value & 0xFFFF, 2);
        if (!text(choice.label)) return false;
      }
      break;
    case QLP_CONSTRAINT_STRING_CHOICE:
      be(static_cast<long>(std::min<size_t>(c->labels.size(), 0xFFFF)), 2);
      for (const std::string& label : c->labels)
        if (!text(label)) return false;
      break;
    case QLP_CONSTRAINT_STRING_STRING_CHOICE:
      body += '\1';
      be(static_cast<long>(std::min<size_t>(c->pairs.size(), 0xFFFF)), 2);
      for (const auto& [value, label] : c->pairs)
        if (!text(value) || !text(label)) return false;
      break;
    case QLP_CONSTRAINT_ALARM_TABLE:
      if (c->alarms.size() > 255) return false;
      be(static_cast<long>(c->alarms.size()), 1);
      for (const qlp_alarm_entry& e : c->alarms) {
        be(e.bit, 1);
        be(e.value, 1);
        if (!text(e.label)) return false;
      }
      break;
    case QLP_CONSTRAINT_EXTENDED:
      be(static_cast<long>(c->ext_oid), 2);
      break;
    default:
      break;
  }
  // This limit also catches long lists whose count was capped above, as their entries exceed 255
  // bytes long before that.
  if (body.size() > 255) return false;
  out += static_cast<char>(kind);
  out += static_cast<char>(body.size());
  out += body;
  return true;
}

// Forgets handlers, watched ranges, product text and any partial CAN data. The CAN descriptor is
// forgotten too but not closed, so its owner must still do that.
void qlp_binary_reset() { state() = BinaryState(); }
