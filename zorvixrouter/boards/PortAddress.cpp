/*
 * Converts between port paths such as "slot0.T[2].video.ch1" and PortAddress records, with or
 * without a leading device name. Building fills a cleared record, formats it into the record's own
 * text field and copies that out. Parsing runs the other way: a scanner reads field by field, and
 * the slot table turns the slot name into a number. Texts that do not fit their fixed-size fields
 * make the call fail and are never cut short.
 */
#include "zorvixrouter/boards/PortAddress.h"

#include <fmt/format.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string_view>

namespace zorvix::boards {

namespace {

// Copies `value` into a field of `size` bytes; false (field left as it was)
// when it does not fit.
bool copyField(char* field, std::size_t size, std::string_view value) {
  // A value of exactly `size` characters is refused too, since the closing NUL needs a byte.
  if (value.size() >= size) return false;
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

// Reads a path the way the scanf patterns "%[^.].%[^[][%d].%[^.].ch%d" would,
// conversion by conversion, but refuses a field longer than its destination
// instead of running past it.
class PathScanner {
 public:
  explicit PathScanner(std::string_view input) : in_(input) {}

  bool literal(std::string_view text) {
    // On a mismatch the position stays put, as it does when field or number fails.
    if (in_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  // %[^stop]: one character or more up to `stop` or the end.
  bool field(char stop, char* out, std::size_t size) {
    std::size_t end = pos_;
    while (end < in_.size() && in_[end] != stop) ++end;
    // An empty field is a failure, so "slot0..x" stops at the type.
    if (end == pos_) return false;
    if (!copyField(out, size, in_.substr(pos_, end - pos_))) return false;
    pos_ = end;
    return true;
  }

  // %d: optional white space and sign, then decimal digits that fit an int.
  bool number(int& out) {
    std::size_t p = pos_;
    while (p < in_.size() && std::isspace(static_cast<unsigned char>(in_[p]))) ++p;
    bool negative = false;
    if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) negative = in_[p++] == '-';
    const std::size_t digits = p;
    long long value = 0;
    while (p < in_.size() && std::isdigit(static_cast<unsigned char>(in_[p]))) {
      value = value * 10 + (in_[p++] - '0');
      // Tested at every digit so that `value` cannot overflow on long input. One above INT_MAX is
      // let through because -2147483648 needs it; the range test below refuses the positive
      // 2147483648.
      if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (p == digits) return false;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = static_cast<int>(value);
    pos_ = p;
    return true;
  }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Slot names go to a local buffer of this size, as the record keeps just the slot number; 63
// characters fit.
constexpr std::size_t kSlotNameSize = 64;

// The fields from the slot name on; returns how many were read.
int scanPortFields(PathScanner& scan, char* slotName, PortAddress& addr) {
  // "slot0.T[2].video.ch1" reads all five fields. "slot0.T" gives 2: the type runs to the end of
  // the text and the missing bracket stops the scan. The type ends only at '[', so it may contain
  // dots.
  int count = 0;
  if (!scan.field('.', slotName, kSlotNameSize)) return count;
  ++count;
  if (!scan.literal(".") || !scan.field('[', addr.type, sizeof addr.type)) return count;
  ++count;
  if (!scan.literal("[") || !scan.number(addr.index)) return count;
  ++count;
  if (!scan.literal("].") || !scan.field('.', addr.signal, sizeof addr.signal)) return count;
  ++count;
  if (!scan.literal(".ch") || !scan.number(addr.channel)) return count;
  // Text after the channel digits is not looked at, so "ch1x" reads as channel 1.
  return ++count;
}

// The text up to its first NUL, as the C text it stands for.
std::string_view cText(const std::string& text) { return std::string_view(text.c_str()); }

bool fillRecord(PortAddress& addr, const std::string& hostId, int slot, const std::string& type,
                int index, const std::string& signal, int channel) {
  // Clearing first keeps leftovers of an earlier use out of the record. When a text does not fit,
  // the record stays partly filled and the callers below give it up.
  clearPortAddress(addr);
  addr.slot = slot;
  addr.index = index;
  addr.channel = channel;
  return copyField(addr.device, sizeof addr.device, localRouterDeviceName(hostId)) &&
         copyField(addr.type, sizeof addr.type, type) &&
         copyField(addr.signal, sizeof addr.signal, signal);
}

bool storeText(PortAddress& addr, const std::string& path) {
  if (copyField(addr.text, sizeof addr.text, path)) return true;
  // An overlong path leaves an empty text, so a stale path is not mistaken for the new one.
  addr.text[0] = '\0';
  return false;
}

}  // namespace

// Zeroing every byte empties all the texts and sets the numbers to 0.
void clearPortAddress(PortAddress& addr) { std::memset(&addr, 0, sizeof addr); }

void copyPortAddress(PortAddress& dst, const PortAddress& src) { std::memcpy(&dst, &src, sizeof dst); }

std::string formatHeadPortName(const SlotNameTable& slots, int slot, int head, int pip) {
  // Slot 0 and below never reach the table. Slot 0 with head 2 gives "slot0.head[2]", and with pip
  // 1 as well "slot0.head2-pip[1]".
  std::string name = slot <= 0 ? std::string("slot0") : slots.getSlotName(slot);
  if (head > 0) {
    name += pip <= 0 ? fmt::format(".head[{}]", head) : fmt::format(".head{}-pip[{}]", head, pip);
  }
  return name;
}

bool formatPortPath(const SlotNameTable& slots, PortAddress& addr) {
  // Head and pip 0 reduce the head name to the slot name alone.
  return storeText(addr, fmt::format("{}.{}[{}].{}.ch{}", formatHeadPortName(slots, addr.slot, 0, 0),
                                     addr.type, addr.index, addr.signal, addr.channel));
}

bool formatDevicePortPath(const SlotNameTable& slots, PortAddress& addr) {
  return storeText(addr, fmt::format("{}.{}.{}[{}].{}.ch{}", addr.device,
                                     formatHeadPortName(slots, addr.slot, 0, 0), addr.type,
                                     addr.index, addr.signal, addr.channel));
}

std::string localRouterDeviceName(const std::string& hostId) { return "zorvixDevice_" + hostId; }

bool makeDevicePortPath(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                        int slot, const std::string& type, int index, const std::string& signal,
                        int channel) {
  // Cleared before anything can fail, so `out` is empty whenever the result is false.
  out.clear();
  PortAddress addr;
  if (!fillRecord(addr, hostId, slot, type, index, signal, channel)) return false;
  if (!formatDevicePortPath(slots, addr)) return false;
  out = addr.text;
  return true;
}

// Gives the path without the device name. The host id still goes into the record, so one too long
// for the device field fails the call here as well.
bool makeDevicePortPath2(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                         int slot, const std::string& type, int index, const std::string& signal,
                         int channel) {
  out.clear();
  PortAddress addr;
  if (!fillRecord(addr, hostId, slot, type, index, signal, channel)) return false;
  if (!formatPortPath(slots, addr)) return false;
  out = addr.text;
  return true;
}

std::string formatLayoutName(const std::string& fileName) {
  std::string name(cText(fileName));
  // Everything from the first ".lay" on is dropped, then dots and spaces become underscores
  // because a dot separates path fields: "my wall.v2.lay" gives "layout:my_wall_v2".
  const auto cut = name.find(".lay");
  if (cut != std::string::npos) name.erase(cut);
  for (char& c : name) {
    if (c == '.' || c == ' ') c = '_';
  }
  return "layout:" + name;
}

bool makeLayoutPortPath(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                        const std::string& fileName, int index) {
  // Layouts sit under slot 0 with signal "mv" and channel 1, as in "slot0.layout:a_b[1].mv.ch1"
  // after the device name.
  return makeDevicePortPath(slots, hostId, out, 0, formatLayoutName(fileName), index, "mv", 1);
}

int parsePortPath(const SlotNameTable& slots, const std::string& text, PortAddress& addr) {
  clearPortAddress(addr);
  const std::string_view path = cText(text);
  if (!copyField(addr.text, sizeof addr.text, path)) return -1;
  PathScanner scan(path);
  char slotName[kSlotNameSize] = {};
  const int count = scanPortFields(scan, slotName, addr);
  if (count == 0) return -1;
  // Looked up before the count is judged: a path that breaks off later returns -1 but leaves its
  // slot and the fields already read in `addr`.
  addr.slot = slots.getSlotIndex(slotName);
  return count == 5 ? 0 : -1;
}

int parseDevicePortPath(const SlotNameTable& slots, const std::string& text, PortAddress& addr) {
  clearPortAddress(addr);
  const std::string_view path = cText(text);
  if (!copyField(addr.text, sizeof addr.text, path)) return -1;
  PathScanner scan(path);
  // The device name ends at the first dot; the rest is read like a path without a device.
  if (!scan.field('.', addr.device, sizeof addr.device)) return -1;
  if (!scan.literal(".")) return -1;
  char slotName[kSlotNameSize] = {};
  const int count = scanPortFields(scan, slotName, addr);
  if (count == 0) return -1;
  addr.slot = slots.getSlotIndex(slotName);
  return count == 5 ? 0 : -1;
}

// Reads the short form "video.ch3"; slot, type and index stay zero or empty from the clearing.
int parseSignalChannel(const std::string& text, PortAddress& addr) {
  clearPortAddress(addr);
  const std::string_view path = cText(text);
  if (!copyField(addr.text, sizeof addr.text, path)) return -1;
  PathScanner scan(path);
  if (!scan.field('.', addr.signal, sizeof addr.signal)) return -1;
  if (!scan.literal(".ch") || !scan.number(addr.channel)) return -1;
  return 0;
}

int getPortChannelCount(const PortAddress& addr) {
  // "AUX" counts anywhere in the type, in capitals only; an empty type gives 16.
  return std::strstr(addr.type, "AUX") != nullptr ? 64 : 16;
}

}  // namespace zorvix::boards
