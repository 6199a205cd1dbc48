/*
 * Packs port texts into numbers and unpacks them again, using lists of device, slot, prefix and
 * type names plus plain port and channel numbers. To pack, all ports first go through portToIndex,
 * which collects the names and the largest numbers. Then computeBitWidths sizes the fields, and
 * only after that do packIndex and packPort give lasting values. To read, fromJSON restores widths
 * and lists for unpackPort. Shifts and masks follow from the widths, so a change of widths_ needs
 * deriveShifts after it.
 */
#include "routedb/PortDict.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <string_view>

namespace TlkDB {

// Indexed by the field constants, lowest bits first. The names are also those used in the layout
// string, where fromJSON matches them.
const char* const PortDict::kFieldNames[kFieldCount] = {"ch", "type", "port_id", "port_prefix", "slot", "device"};

namespace {

// A reading position over a port or index text, with the conversions of the
// scan formats those texts were defined by, but bounded: a name longer than
// its field or a number that does not fit reads as a mismatch.
class Scanner {
 public:
  // Keeps a pointer into the text, as do the names it hands out, so the text must outlive both.
  explicit Scanner(const std::string& text) : p_(text.c_str()) {}

  // One or more characters other than `stop`, at most `limit` of them.
  bool name(char stop, size_t limit, std::string_view& out) {
    // Stops on the stop character without consuming it; the caller matches it with literal next.
    const char* start = p_;
    while (*p_ != '\0' && *p_ != stop) ++p_;
    const auto length = static_cast<size_t>(p_ - start);
    if (length == 0 || length > limit) return false;
    out = std::string_view(start, length);
    return true;
  }

  bool literal(const char* text) {
    for (; *text != '\0'; ++text, ++p_) {
      // The end of the text differs from every character wanted, so the scan cannot run past it.
      if (*p_ != *text) return false;
    }
    return true;
  }

  // Signed decimal, as "%d" reads it, that fits an int.
  bool decimal(int& out) {
    skipSpace();
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    long long value = 0;
    const char* start = p_;
    for (; *p_ >= '0' && *p_ <= '9'; ++p_) {
      value = value * 10 + (*p_ - '0');
      // Checked after each digit, so the sum cannot overflow. One above INT_MAX is let through for
      // now because -2147483648 needs it; the check after the sign refuses +2147483648.
      if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (p_ == start) return false;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return false;
    out = static_cast<int>(value);
    return true;
  }

  // Hexadecimal, as "%X" reads it (optional sign and 0x), that fits 32 bits.
  bool hex(uint32_t& out) {
    skipSpace();
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    // The prefix is skipped only when a hex digit follows; a bare "0x" reads as 0 and stops at the
    // x.
    if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p_[2]))) p_ += 2;
    uint64_t value = 0;
    const char* start = p_;
    for (; std::isxdigit(static_cast<unsigned char>(*p_)); ++p_) {
      const char c = *p_;
      // Setting bit 0x20 makes letters lower case: 'B' becomes 'b' and gives 11.
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return false;
    }
    if (p_ == start) return false;
    // A minus sign wraps within 32 bits, so "-1" gives 0xFFFFFFFF.
    out = static_cast<uint32_t>(negative ? 0 - value : value);
    return true;
  }

 private:
  void skipSpace() {
    while (std::isspace(static_cast<unsigned char>(*p_))) ++p_;
  }

  const char* p_;
};

// ceil(log2 x), 0 for 0 and 1.
uint32_t bitsFor(uint64_t x) {
  // Finds the smallest power of two that reaches x: 4 gives 2 and 5 gives 3.
  uint32_t bits = 0;
  while (bits < 64 && (uint64_t{1} << bits) < x) ++bits;
  return bits;
}

// "%X" without the formatter: a packer turns tens of thousands of ports into
// index texts per run.
void appendHex(std::string& out, uint32_t value) {
  // Eight digits are enough for 32 bits. They are written from the back, lowest digit first.
  char buffer[8];
  char* p = buffer + sizeof buffer;
  // Runs at least once, so 0 gives "0" and not an empty text.
  do {
    *--p = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  out.append(p, static_cast<size_t>(buffer + sizeof buffer - p));
}

cJSON* findMember(const cJSON* object, const char* name) {
  // The web application's files are read with member names in any case.
  return cJSON_GetObjectItem(object, name);
}

}  // namespace

bool PortDict::portToIndexString(std::string* out, const std::string& port) {
  const std::optional<PortIndex> index = portToIndex(port);
  if (!index) return false;
  // With a null out the port is still checked and its names are still collected.
  if (out != nullptr) *out = indexString(*index);
  return true;
}

std::optional<PortDict::PortIndex> PortDict::portToIndex(const std::string& port) {
  if (port.size() > kMaxPortLength) return std::nullopt;
  std::string_view device, slot, prefix, type;
  int portNumber = 0;
  int channel = 0;
  Scanner scan(port);
  // "router.slot2.in[12].SDI.ch1" gives device "router", slot "slot2", prefix "in", port 12, type
  // "SDI" and channel 1.
  if (!scan.name('.', kMaxNameLength, device) || !scan.literal(".") || !scan.name('.', kMaxNameLength, slot) ||
      !scan.literal(".") || !scan.name('[', kMaxNameLength, prefix) || !scan.literal("[") ||
      !scan.decimal(portNumber) || !scan.literal("].") || !scan.name('.', kMaxTypeLength, type) ||
      !scan.literal(".ch") || !scan.decimal(channel)) {
    return std::nullopt;
  }
  // Names are added only once the whole text has matched, so a refused port leaves the lists and
  // the maxima untouched.
  PortIndex index;
  index[kDevice] = device_.add(device);
  index[kPortPrefix] = portPrefix_.add(prefix);
  index[kType] = type_.add(type);
  // Compared as unsigned: a negative number counts as a very large one and widens its field to 32
  // bits.
  if (static_cast<uint32_t>(channel) > maxChannel_) maxChannel_ = static_cast<uint32_t>(channel);
  if (static_cast<uint32_t>(portNumber) > maxPort_) maxPort_ = static_cast<uint32_t>(portNumber);
  index[kSlot] = slot_.add(slot);
  index[kPortId] = static_cast<uint32_t>(portNumber);
  index[kCh] = static_cast<uint32_t>(channel);
  return index;
}

// Device 1, slot 2, prefix 0, port 12, type 3 and channel 1 give "1.2.0[C].3.1". packPort reads
// this same form, so the two must change together.
std::string PortDict::indexString(const PortIndex& index) {
  std::string out;
  appendHex(out, index[kDevice]);
  out += '.';
  appendHex(out, index[kSlot]);
  out += '.';
  appendHex(out, index[kPortPrefix]);
  out += '[';
  appendHex(out, index[kPortId]);
  out += "].";
  appendHex(out, index[kType]);
  out += '.';
  appendHex(out, index[kCh]);
  return out;
}

uint32_t PortDict::computeBitWidths() {
  // In 64 bits: a largest number of 2^32 - 1 needs all 32 bits, not none.
  widths_[kCh] = bitsFor(uint64_t{maxChannel_} + 1);
  // Four names have indexes 0 to 3 and need 2 bits. A single name needs none: its field takes no
  // room and always reads as 0.
  widths_[kType] = bitsFor(type_.size());
  widths_[kPortId] = bitsFor(uint64_t{maxPort_} + 1);
  widths_[kPortPrefix] = bitsFor(portPrefix_.size());
  widths_[kSlot] = bitsFor(slot_.size());
  widths_[kDevice] = bitsFor(device_.size());
  deriveShifts();
  return totalWidth();
}

uint32_t PortDict::totalWidth() const {
  uint64_t total = 0;
  for (uint32_t width : widths_) total += width;
  // Held at the maximum instead of wrapping, so an oversized sum cannot pass the width limits as a
  // small one.
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// Lays the fields end to end from bit 0. Widths of 4, 2 and 5 for the first three give shifts 0, 4
// and 6 and masks 0xF, 0x30 and 0x7C0.
void PortDict::deriveShifts() {
  uint64_t total = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    shifts_[f] = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    // A shift by 64 is undefined, so a full-width field gets its ones directly.
    const uint64_t ones = widths_[f] >= 64 ? ~uint64_t{0} : (uint64_t{1} << widths_[f]) - 1;
    masks_[f] = total >= 32 ? 0 : static_cast<uint32_t>(ones << total);
    total += widths_[f];
  }
}

std::optional<uint64_t> PortDict::packPort(const std::string& indexString) const {
  if (totalWidth() > kMaxTotalWidth) return std::nullopt;
  // Text order: device, slot, prefix, port, type, channel.
  PortIndex values = {};
  // The result is dropped on purpose: where the text stops matching, the fields read so far count
  // and the rest stay 0.
  Scanner scan(indexString);
  (void)(scan.hex(values[kDevice]) && scan.literal(".") && scan.hex(values[kSlot]) && scan.literal(".") &&
         scan.hex(values[kPortPrefix]) && scan.literal("[") && scan.hex(values[kPortId]) && scan.literal("].") &&
         scan.hex(values[kType]) && scan.literal(".") && scan.hex(values[kCh]));
  return packIndex(values);
}

std::optional<uint64_t> PortDict::packIndex(const PortIndex& values) const {
  if (totalWidth() > kMaxTotalWidth) return std::nullopt;
  uint64_t packed = 0;
  for (int f = 0; f < kFieldCount; ++f) {
    // A value too large for its field would spill into the next one: with 2 bits, 3 fits and 4 is
    // refused. A field of no width takes only 0. Ports indexed after the widths were computed can
    // fail here.
    if ((uint64_t{values[f]} >> widths_[f]) != 0) return std::nullopt;
    if (widths_[f] > 0) packed |= uint64_t{values[f]} << shifts_[f];
  }
  return packed;
}

std::optional<std::string> PortDict::unpackPort(uint64_t value) const {
  if (totalWidth() > kMaxTotalWidth) return std::nullopt;
  uint32_t fields[kFieldCount] = {};
  for (int f = 0; f < kFieldCount; ++f) {
    // Fields without width keep 0, which is the index of their only name.
    if (widths_[f] > 0) fields[f] = static_cast<uint32_t>((value & masks_[f]) >> shifts_[f]);
  }
  auto device = device_.nameOf(fields[kDevice]);
  auto slot = slot_.nameOf(fields[kSlot]);
  auto prefix = portPrefix_.nameOf(fields[kPortPrefix]);
  auto type = type_.nameOf(fields[kType]);
  // A number can hold an index beyond the end of a list, so a missing name means no port.
  if (!device || !slot || !prefix || !type) return std::nullopt;
  // The signed casts undo the unsigned storing in portToIndex, so a port number of -1 comes back
  // as -1.
  return *device + "." + *slot + "." + *prefix + "[" + std::to_string(static_cast<int32_t>(fields[kPortId])) + "]." +
         *type + ".ch" + std::to_string(static_cast<int32_t>(fields[kCh]));
}

// Lists the fields in text order, device first, which is the reverse of their bit order.
// PortDecoder relies on the device being the first element.
Layout PortDict::layout() const {
  Layout layout = {
      PackingField(PackingField::kReference, "device", widths_[kDevice]),
      PackingField("."),
      PackingField(PackingField::kReference, "slot", widths_[kSlot]),
      PackingField("."),
      PackingField(PackingField::kReference, "port_prefix", widths_[kPortPrefix]),
      PackingField("["),
      PackingField(PackingField::kNumber, "port_id", widths_[kPortId]),
      PackingField("]"),
      PackingField("."),
      PackingField(PackingField::kReference, "type", widths_[kType]),
      PackingField(".ch"),
      PackingField(PackingField::kNumber, "ch", widths_[kCh]),
  };
  assignShifts(layout);
  return layout;
}

// The caller owns the returned tree and frees it with cJSON_Delete.
cJSON* PortDict::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddNumberToObject(object, "version", 2);
  cJSON* maps = cJSON_AddObjectToObject(object, "refMaps");
  cJSON_AddItemToObject(maps, "device", device_.toJSON());
  cJSON_AddItemToObject(maps, "slot", slot_.toJSON());
  cJSON_AddItemToObject(maps, "port_prefix", portPrefix_.toJSON());
  cJSON_AddItemToObject(maps, "type", type_.toJSON());
  // cJSON copies the string, so the temporary text may end with this statement.
  cJSON_AddStringToObject(object, "bitPacking", bitPackingToString(layout()).c_str());
  return object;
}

int PortDict::fromJSON(const cJSON* object) {
  const cJSON* version = findMember(object, "version");
  const cJSON* maps = findMember(object, "refMaps");
  if (version == nullptr || maps == nullptr) return kInvalidArgument;
  const cJSON* packing = findMember(object, "bitPacking");
  // Without a layout string only the version is taken; widths and lists stay as they were.
  if (!cJSON_IsString(packing)) {
    version_ = version->valueint;
    return 0;
  }

  // Collected locally first, so a layout refused below leaves the members unchanged. A field the
  // layout does not mention gets width 0.
  uint32_t widths[kFieldCount] = {};
  for (const PackingField& element : parseBitPacking(packing->valuestring)) {
    if (!element.isField()) continue;
    for (int f = 0; f < kFieldCount; ++f) {
      if (element.text == kFieldNames[f]) widths[f] = element.bits;
    }
  }
  // The widths decide how many slot names are made up and where every field
  // lies; a file must not make either unbounded.
  uint64_t total = 0;
  for (uint32_t width : widths) total += width;
  if (total > kMaxTotalWidth || widths[kSlot] > kMaxSlotWidth) return kInvalidArgument;

  version_ = version->valueint;
  for (int f = 0; f < kFieldCount; ++f) widths_[f] = widths[f];
  deriveShifts();
  const std::pair<const char*, RefMap*> lists[] = {
      {"device", &device_}, {"slot", &slot_}, {"port_prefix", &portPrefix_}, {"type", &type_}};
  for (const auto& [name, map] : lists) {
    // A list the file leaves out is not touched.
    const cJSON* list = findMember(maps, name);
    if (list != nullptr) map->fromJSON(list);
  }
  // Must come after the lists are read, since it only steps in when there are no slot names: a
  // width of 2 makes up "slot0" to "slot3".
  if (slot_.size() == 0) {
    const uint32_t slots = uint32_t{1} << widths_[kSlot];
    for (uint32_t i = 0; i < slots; ++i) slot_.add("slot" + std::to_string(i));
  }
  return 0;
}

// Gives [name, width] pairs, lowest field first; the caller owns the array.
cJSON* PortDict::widthsToJSON() const {
  cJSON* array = cJSON_CreateArray();
  for (int f = 0; f < kFieldCount; ++f) {
    cJSON* pair = cJSON_CreateArray();
    cJSON_AddItemToArray(pair, cJSON_CreateString(kFieldNames[f]));
    cJSON_AddItemToArray(pair, cJSON_CreateNumber(widths_[f]));
    cJSON_AddItemToArray(array, pair);
  }
  return array;
}

int PortDict::renameDevice(const std::string& oldName, const std::string& newName) {
  return device_.rename(oldName, newName);
}

}  // namespace TlkDB
