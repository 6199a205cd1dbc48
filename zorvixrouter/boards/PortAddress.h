#pragma once
// A port path of the frame's router device, parsed into a fixed record:
//
//   port path         slot3.out[5].sdi.ch1          (slot.type[index].signal.chN)
//   device port path  zorvixDevice_<host>.slot3.out[5].sdi.ch1
//   slot text         slot3 | slot3.head[2] | slot3.head2-pip[1]
//   layout type       layout:<layout file name without ".lay", '.' and ' ' as '_'>
//
// Every text field holds at most its size minus one characters and is
// NUL-terminated. A path or field that does not fit is refused, never cut:
// a cut path would name another port. Slot names are resolved through the
// frame's SlotNameTable; an unknown name reads as the virtual slot 0.
#include <cstddef>
#include <string>

#include "zorvixrouter/boards/SlotNameTable.h"

namespace zorvix::boards {

struct PortAddress {
  static constexpr std::size_t kTextSize = 192;
  static constexpr std::size_t kDeviceSize = 64;
  static constexpr std::size_t kTypeSize = 64;
  static constexpr std::size_t kSignalSize = 16;

  char text[kTextSize];
  char device[kDeviceSize];
  int slot;  // 0 is the virtual slot "slot0"
  char type[kTypeSize];  // "in", "out", "AUXA-in", "mixer-in", "layout:..."
  int index;             // n of the port name, from 1
  char signal[kSignalSize];  // "sdi", "audio", "meter", "mv"
  int channel;               // from 1
};

// Every text empty, every number 0.
void clearPortAddress(PortAddress& addr);
void copyPortAddress(PortAddress& dst, const PortAddress& src);

// "slot0" for slot 0 or less, else the slot's name; with head > 0 followed by
// ".head[h]" (pip <= 0) or ".head<h>-pip[p]". Throws std::out_of_range for a
// slot the table does not know.
std::string formatHeadPortName(const SlotNameTable& slots, int slot, int head, int pip);

// Write addr's port path (or device port path) into addr.text. False, with
// addr.text empty, when the path would not fit. Throws as formatHeadPortName.
bool formatPortPath(const SlotNameTable& slots, PortAddress& addr);
bool formatDevicePortPath(const SlotNameTable& slots, PortAddress& addr);

// The name of the local router device: "zorvixDevice_" + host id.
std::string localRouterDeviceName(const std::string& hostId);

// The device port path (or, for the 2 form, the port path) of the local
// router device with the given fields. False, with `out` empty, when a field
// or the path does not fit its record field.
bool makeDevicePortPath(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                        int slot, const std::string& type, int index, const std::string& signal,
                        int channel);
bool makeDevicePortPath2(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                         int slot, const std::string& type, int index, const std::string& signal,
                         int channel);

// "layout:" + the file name cut at its first ".lay", '.' and ' ' made '_'.
std::string formatLayoutName(const std::string& fileName);
// The device port path of a multiviewer layout port: slot 0, the layout
// type, the index, signal "mv", channel 1.
bool makeLayoutPortPath(const SlotNameTable& slots, const std::string& hostId, std::string& out,
                        const std::string& fileName, int index);

// Parse a port path (or device port path) into a cleared record. 0 when
// every field was read; -1 when the path is incomplete (the fields read stay
// in the record), refused (over kTextSize - 1 characters, or a field longer
// than its record field), or nothing was read (slot 0). The slot number is
// the table's getSlotIndex of the slot name.
int parsePortPath(const SlotNameTable& slots, const std::string& text, PortAddress& addr);
int parseDevicePortPath(const SlotNameTable& slots, const std::string& text, PortAddress& addr);
// "<signal>.ch<k>" into a cleared record: 0 when both were read, else -1.
int parseSignalChannel(const std::string& text, PortAddress& addr);

// Channels of a port: 64 for an AUX port type, else 16.
int getPortChannelCount(const PortAddress& addr);

}  // namespace zorvix::boards
