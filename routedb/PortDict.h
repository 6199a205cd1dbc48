#pragma once
// The port dictionary of one packed logical table: turns physical port names
// ("frameA.slot2.in[12].SDI.ch1": device, slot, port prefix, port number,
// type, channel) into packed integers and back, through four reference maps
// and six bit fields. From the lowest bits up the fields are ch, type,
// port_id, port_prefix, slot and device; each is as wide as its largest
// value needs, and all of them together may take at most 32 bits.
//
// Packing a table: portToIndexString for every port (builds the maps and the
// maxima), computeBitWidths, packPort for every index string, toJSON.
#include <cjson/cJSON.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "routedb/BitPacking.h"
#include "routedb/RefMap.h"

namespace TlkDB {

class PortDict {
 public:
  enum Field { kCh = 0, kType, kPortId, kPortPrefix, kSlot, kDevice, kFieldCount };
  static const char* const kFieldNames[kFieldCount];  // "ch" ... "device"

  static constexpr uint32_t kMaxTotalWidth = 32;
  static constexpr uint32_t kMaxSlotWidth = 16;
  // Limits of a port name: longer ones do not scan.
  static constexpr size_t kMaxPortLength = 191;
  static constexpr size_t kMaxNameLength = 63;  // device, slot, port prefix
  static constexpr size_t kMaxTypeLength = 15;
  static constexpr int kInvalidArgument = 22;  // EINVAL

  PortDict() = default;
  PortDict(const PortDict&) = default;
  PortDict(PortDict&&) = default;
  PortDict& operator=(const PortDict&) = default;
  PortDict& operator=(PortDict&&) = default;
  virtual ~PortDict() = default;

  // Reads "device.slot.prefix[port].type.chN" (the prefix runs up to "["; the
  // numbers are signed decimal that fits an int; text after the channel is
  // ignored). When it scans, registers the names and maxima and, when `out`
  // is given, writes the index form "%X.%X.%X[%X].%X.%X" (device, slot and
  // prefix index, port, type index, channel). False, and nothing touched,
  // when it does not scan or breaks a length limit.
  bool portToIndexString(std::string* out, const std::string& port);

  // A port's fields by Field: map indices for the named ones, the numbers
  // for port_id and ch (as unsigned bits).
  using PortIndex = std::array<uint32_t, kFieldCount>;
  // portToIndexString's scan and registration, giving the fields instead of
  // the text, for a packer that packs them later without reading text again.
  std::optional<PortIndex> portToIndex(const std::string& port);
  // The index form of the fields, as portToIndexString writes it.
  static std::string indexString(const PortIndex& index);

  // Sets every width from the maps and maxima (w(0) = 0, w(x) = ceil(log2 x);
  // a map of one entry takes no bits), then the shifts and masks. Returns the
  // total width; above kMaxTotalWidth the dictionary cannot pack.
  uint32_t computeBitWidths();
  uint32_t totalWidth() const;

  // The packed value of an index string (fields that do not read count as
  // 0). None when the widths total more than 32 bits or a field's value does
  // not fit its width: either would give a value that unpacks as another port.
  std::optional<uint64_t> packPort(const std::string& indexString) const;
  // packPort of fields already read.
  std::optional<uint64_t> packIndex(const PortIndex& index) const;
  // The port name of a packed value. None when a map holds no name for its
  // index or the widths total more than 32 bits.
  std::optional<std::string> unpackPort(uint64_t value) const;

  // {"version": 2, "refMaps": {"device", "slot", "port_prefix", "type"},
  //  "bitPacking": layout()}; the caller owns it.
  cJSON* toJSON() const;
  // Reads a "portDict" object (member names in any letter case). 0 on
  // success; kInvalidArgument, and no change, when "version" or "refMaps" is
  // missing, or the layout gives the slot more than 16 bits or all fields more
  // than 32. Without a "bitPacking" string only the version is taken. A slot
  // map left empty is filled with "slot0", "slot1" ... for every slot index.
  int fromJSON(const cJSON* object);
  // [[field name, width], ...] in field order; the caller owns it.
  cJSON* widthsToJSON() const;

  // RefMap::rename on the device map.
  int renameDevice(const std::string& oldName, const std::string& newName);

  // The layout this dictionary writes, with the current widths, shifts set.
  Layout layout() const;

  int version() const { return version_; }
  uint32_t maxChannel() const { return maxChannel_; }
  uint32_t maxPort() const { return maxPort_; }
  uint32_t width(Field field) const { return widths_[field]; }
  uint32_t shift(Field field) const { return shifts_[field]; }
  uint32_t mask(Field field) const { return masks_[field]; }

  RefMap& device() { return device_; }
  RefMap& slot() { return slot_; }
  RefMap& portPrefix() { return portPrefix_; }
  RefMap& type() { return type_; }
  const RefMap& device() const { return device_; }
  const RefMap& slot() const { return slot_; }
  const RefMap& portPrefix() const { return portPrefix_; }
  const RefMap& type() const { return type_; }

 private:
  void deriveShifts();

  int version_ = 2;
  uint32_t maxChannel_ = 0;
  uint32_t maxPort_ = 0;
  uint32_t widths_[kFieldCount] = {};
  uint32_t shifts_[kFieldCount] = {};
  uint32_t masks_[kFieldCount] = {};
  RefMap device_;
  RefMap slot_;
  RefMap portPrefix_;
  RefMap type_;
};

}  // namespace TlkDB
