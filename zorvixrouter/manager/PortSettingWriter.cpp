/*
 * Turns port, audio, framesync and trigger settings into register writes over the link. A single
 * change has its names parsed and range-checked and goes out as one or a few words, while the bulk
 * methods build whole tables from the description's slots and write them in chunks. Both routes
 * share the index functions, so a channel has the same word in either. Audio and framesync changes
 * are read back from the description, which must hold them first; gearbox and trigger changes
 * carry their word in the change itself.
 */
#include "zorvixrouter/manager/PortSettingWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "zorvixrouter/deviceinfo/DeviceInfo.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::router {

namespace {

constexpr int kLanes = 16;
constexpr int kPortsPerLane = 16;
constexpr int kPortChannels = 16;  // 8 pair words, 2 group words per port
constexpr int kAuxChannels = 64;
constexpr int kMaxChunk = 512;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
bool isAuxA(const std::string& type) { return startsWith(type, "AUXA-"); }
bool isAuxB(const std::string& type) { return startsWith(type, "AUXB-"); }
bool isPlain(const std::string& type) { return type == "in" || type == "out"; }

// "in[3]" -> ("in", 3); false for anything else.
bool parsePort(const std::string& name, std::string& type, int& index) {
  const auto open = name.find('[');
  if (open == std::string::npos || open == 0 || name.empty() || name.back() != ']') return false;
  const std::string digits = name.substr(open + 1, name.size() - open - 2);
  // Four digits at most keep the value well within an int, and "in[]" is refused as empty. The
  // type text is not judged here; inRange() turns away types it does not know.
  if (digits.empty() || digits.size() > 4) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  type = name.substr(0, open);
  index = value;
  return true;
}

bool parseChannel(const std::string& text, int& channel) {
  // One to four digits may follow "ch", so "ch12" gives 12. "ch0" fails at the end, because
  // channels count from 1.
  if (text.size() < 3 || text.size() > 6 || text.compare(0, 2, "ch") != 0) return false;
  int value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  channel = value;
  return value > 0;
}

// Lane, port and channel within what the lane's part of the tables holds.
bool inRange(int lane, const std::string& type, int port, int channel, int channelCount) {
  if (lane < 1 || lane > kLanes || channel < 1 || channel > channelCount) return false;
  if (isPlain(type)) return port >= 1 && port <= kPortsPerLane && channel <= kPortChannels;
  // The port number of an AUX type is not checked, since the AUX index bases do not depend on it.
  return (isAuxA(type) || isAuxB(type)) && channel <= kAuxChannels;
}

// Writes the first `count` words, cut to the table's size, in pieces of at most kMaxChunk: 1300
// words go out as 512, 512 and 276. A failed piece does not stop the later ones but makes the
// result 0. A count of 0 writes nothing and returns 1.
int writeTable(RegisterLink& link, int block, const std::vector<uint32_t>& table, uint32_t count) {
  count = std::min<uint32_t>(count, uint32_t(table.size()));
  int ok = 1;
  for (uint32_t first = 0; first < count; first += kMaxChunk) {
    const uint32_t n = std::min<uint32_t>(kMaxChunk, count - first);
    if (link.setArray(0, 0, block, first, table.data() + first, n) != 1) ok = 0;
  }
  return ok;
}

}  // namespace

// ---- the link ------------------------------------------------------------------

int QsliRegisterLink::set(int lane, int device, int block, uint32_t address, uint32_t value) {
  return link_.qsliSet(uint8_t(lane), uint8_t(device), uint16_t(block), address, value);
}
int QsliRegisterLink::get(int lane, int device, int block, uint32_t address, uint32_t& out) {
  return link_.qsliGet(uint8_t(lane), uint8_t(device), uint16_t(block), address, &out, 1);
}
int QsliRegisterLink::setArray(int lane, int device, int block, uint32_t address, const uint32_t* words,
                               uint32_t count) {
  return link_.qsliSetArray(uint8_t(lane), uint8_t(device), uint16_t(block), address, words, count, false);
}
// A negative lane must be caught before the cast, which would turn it into a huge unsigned number.
bool QsliRegisterLink::laneActive(int lane) const { return lane >= 0 && link_.frameInfo().laneActive(uint32_t(lane)); }

// ---- indexes -------------------------------------------------------------------

PortSettingWriter::PortSettingWriter(deviceinfo::DeviceInfo& description, RegisterLink& link, const PortBoards& boards,
                                     bool fiveRu, int slotCount, Notify notify)
    : description_(description),
      link_(link),
      boards_(boards),
      fiveRu_(fiveRu),
      slotCount_(slotCount),
      notify_(std::move(notify)) {}

// Each lane has 192 pair words: 0 to 127 for the plain ports in descending order (port 16 at 0,
// port 1 at 120), then 32 for AUXB and 32 for AUXA. Lane 2, "in" port 3, channel 5 gives 192 + 2 +
// 104 = 298. Both channels of a pair give the same index; -1 means out of range.
int PortSettingWriter::channelPairIndex(int lane, const std::string& type, int port, int channel, int channelCount) {
  if (!inRange(lane, type, port, channel, channelCount)) return -1;
  const int base = isPlain(type) ? 128 - 8 * port : isAuxA(type) ? 160 : 128;
  return (lane - 1) * 192 + (channel - 1) / 2 + base;
}

// The same layout with one word per eight channels, 48 words a lane: plain ports from 0, AUXB from
// 32, AUXA from 40. Lane 2, "out" port 3, channel 9 gives 48 + 1 + 26 = 75.
int PortSettingWriter::channelGroupIndex(int lane, const std::string& type, int port, int channel, int channelCount) {
  if (!inRange(lane, type, port, channel, channelCount)) return -1;
  const int base = isPlain(type) ? 32 - 2 * port : isAuxA(type) ? 40 : 32;
  return (lane - 1) * 48 + (channel - 1) / 8 + base;
}

// Adds the audio and video delays, takes off 1 ms and rounds up at 3.375 units per ms: 10 ms with
// no video delay gives 9 * 3.375 = 30.375, so 31. The result stays within 1 to kMaxDelayUnits, so
// a total of 1 ms or less still gives 1.
uint32_t PortSettingWriter::delayUnits(int ms, int videoMs) {
  const double units = std::ceil((double(ms) + double(videoMs) - 1.0) * 3.375);
  if (!(units > 0)) return 1;
  if (units > kMaxDelayUnits) return kMaxDelayUnits;
  return uint32_t(units);
}

// Gives 0 for an unknown slot or port, and inRange() then refuses every channel of it.
int PortSettingWriter::channelCount(const std::string& slot, const std::string& portName) const {
  int count = 0;
  description_.withTables([&](deviceinfo::PortTables& tables) {
    if (const boards::ZorvixSlot* record = tables.findSlot(slot)) {
      if (const boards::ZorvixPort* port = record->findPort(portName)) count = int(port->audioChannels.size());
    }
  });
  return count;
}

// ---- single settings -----------------------------------------------------------

int PortSettingWriter::writeChannelPairWord(const std::string& slot, int port, int channel, const std::string& type,
                                            uint32_t value) {
  const std::string name = type + "[" + std::to_string(port) + "]";
  const int index = channelPairIndex(boards_.laneOfSlot(slot), type, port, channel, channelCount(slot, name));
  if (index < 0) return -1;
  // The link's set() reports success as 1, whereas get() reports it as 0; the methods here turn
  // the former into 0 or -1.
  return link_.set(0, 0, contains(type, "out") ? 311 : 307, uint32_t(index), value) == 1 ? 0 : -1;
}

int PortSettingWriter::writeChannelGroupWord(const std::string& slot, int port, int channel, const std::string& type,
                                             uint32_t value) {
  const std::string name = type + "[" + std::to_string(port) + "]";
  const int index = channelGroupIndex(boards_.laneOfSlot(slot), type, port, channel, channelCount(slot, name));
  if (index < 0) return -1;
  return link_.set(0, 0, 315, uint32_t(index), value) == 1 ? 0 : -1;
}

// The delay word has two possible homes: a table for the whole lane, reached through lane 0 and
// device 0, or block 151 of the device that carries the port. The range check comes first because
// both address formulas rely on it.
int PortSettingWriter::writeChannelDelay(const std::string& slot, int port, int channel, const std::string& type,
                                         int ms, int videoMs) {
  const int lane = boards_.laneOfSlot(slot);
  const std::string name = type + "[" + std::to_string(port) + "]";
  if (!inRange(lane, type, port, channel, channelCount(slot, name))) return -1;
  const uint32_t units = delayUnits(ms, videoMs);
  const bool aux = isAuxA(type) || isAuxB(type);
  // Plain ports 1 to 4 are on device 0, 5 to 10 on device 1 and 11 to 16 on device 2; the AUX
  // channels are on device 0.
  const int device = aux ? 0 : (port + 1) / 6;
  if (!fiveRu_) {
    uint32_t word = 0;
    // Bit 0 of this word selects the lane table. If the read fails or the bit is clear, the
    // device's own table below is used.
    if (link_.get(lane, device, 0, 2, word) == 0 && (word & 1u) != 0) {
      // Plain ports fill 0 to 255 in descending order, AUXB 256 to 319 and AUXA 320 to 383. Port
      // 3, channel 5 gives 5 - 48 + 255 = 212.
      const int address = isAuxA(type) ? channel + 319 : isAuxB(type) ? channel + 255 : channel - 16 * port + 255;
      return link_.set(0, 0, 300 + lane, uint32_t(address), units) == 1 ? 0 : -1;
    }
  }
  // Within a device the ports also descend, 16 words each: port 3, channel 5 gives 5 + 16 - 1 =
  // 20. On device 0 the four plain ports end at 63, AUXB takes 64 to 127 and AUXA 128 to 191.
  const int address =
      isAuxA(type) ? channel + 127 : isAuxB(type) ? channel + 63 : channel + ((16 - port) % 6) * 16 - 1;
  return link_.set(lane, device, 151, uint32_t(address), units) == 1 ? 0 : -1;
}

int PortSettingWriter::applyAudioChannelSetting(const deviceinfo::DeviceChange& c) {
  std::string type;
  int port = 0, channel = 0;
  if (!parsePort(c.port, type, port) || !parseChannel(c.channel, channel)) return -1;
  // These three settings lead to one pair word, so the whole word is fetched from the description
  // and c.value is not used.
  if (c.key == "gain" || c.key == "invert" || c.key == "sum")
    return writeChannelPairWord(c.slot, port, channel, type, description_.getChannelPairWord(c.slot, c.port, c.channel));
  // Tone settings exist for outputs only, and one word serves a group of eight channels.
  if (c.key == "tonemode" || c.key == "tonefreq") {
    if (!contains(type, "out")) return -1;
    return writeChannelGroupWord(c.slot, port, channel, type, description_.getChannelGroupWord(c.slot, c.port, c.channel));
  }
  if (c.key == "delay") {
    if (!contains(type, "in")) return -1;
    return writeChannelDelay(c.slot, port, channel, type, description_.getChannelValue(c.slot, c.port, channel),
                             boards_.videoDelayMs(c.slot, c.port));
  }
  return -1;
}

int PortSettingWriter::applyFramesyncDelay(const deviceinfo::DeviceChange& c) {
  std::string type;
  int port = 0;
  const int lane = boards_.laneOfSlot(c.slot);
  const int device = boards_.inputPortDevice(c.slot, c.port);
  const int p = boards_.inputPortIndex(c.slot, c.port);
  if (!parsePort(c.port, type, port) || lane < 1 || lane > kLanes || device < 0 || p < 0) return -1;
  const int delay = description_.getPortIntParam(c.slot, c.port, "framesync_delay");
  if (delay < 0) return -1;
  // Each input port has a stride of 32 registers in block 51, so port index 2 has its delay at 82
  // and its loss-of-signal word at 83.
  link_.set(lane, device, 51, uint32_t(32 * p + 18), uint32_t(delay));
  std::vector<int> delays;
  std::string referred;
  if (!contains(type, "in") || description_.getChannelList(c.slot, c.port, delays, referred) <= 0) return -1;
  // The audio follows the video's new delay.
  const int video = boards_.videoDelayMs(c.slot, c.port);
  // The list counts from 0 and channels from 1, so entry 0 belongs to channel 1. Each stored audio
  // delay is written again with the new video delay added to it.
  for (std::size_t i = 0; i < delays.size(); ++i)
    writeChannelDelay(c.slot, port, int(i + 1), type, delays[i], video);
  return 0;
}

int PortSettingWriter::applyFramesyncLos(const deviceinfo::DeviceChange& c) {
  const int lane = boards_.laneOfSlot(c.slot);
  const int device = boards_.inputPortDevice(c.slot, c.port);
  const int p = boards_.inputPortIndex(c.slot, c.port);
  if (lane < 1 || lane > kLanes || device < 0 || p < 0) return -1;
  uint32_t word = 0;
  const int read = link_.get(lane, device, 51, uint32_t(32 * p + 19), word);
  // Without the old word the other bits would be lost, so a failed read ends here with its own
  // code and nothing is written.
  if (read != 0) return read;
  // Only bit 11 changes; the rest of the register goes back as it was read.
  if (description_.getPortIntParam(c.slot, c.port, "framesync_los") > 0) word |= 0x800u;
  else word &= ~0x800u;
  link_.set(lane, device, 51, uint32_t(32 * p + 19), word);
  return 0;
}

int PortSettingWriter::applyGearbox(const deviceinfo::DeviceChange& c) {
  // This key is accepted without any register write here.
  if (c.key == "signal_medic") return 0;
  std::string type;
  int port = 0;
  const int lane = boards_.laneOfSlot(c.slot);
  if (!parsePort(c.port, type, port) || lane < 1 || lane > kLanes || c.device < 0) return -1;
  int block = 0, address = 0;
  if (c.key == "gearbox") {
    // The block depends on the direction for "gearbox", while "gearbox_quadpkg" has a single
    // block. The device number comes with the change and is not looked up from the port.
    block = type == "out" ? 49 : 9;
    address = 12;
  } else if (c.key == "gearbox_quadpkg") {
    block = 49;
    address = 13;
  } else {
    return -1;
  }
  return link_.set(lane, c.device, block, uint32_t(address), c.value) == 1 ? 0 : -1;
}

void PortSettingWriter::notifyDevicePorts(const deviceinfo::DeviceChange& c) {
  std::string type;
  int port = 0;
  if (!notify_ || !parsePort(c.port, type, port)) return;
  // A setting may cover a group of ports, so each member gets its own notice with the same value.
  // A port without a group is announced alone.
  std::vector<int> ports = description_.getPortGroup(port);
  if (ports.empty()) ports.push_back(port);
  for (const int m : ports) {
    notify_(description_.createJSONDeviceSlotParam(c.oid, c.key, c.slot, type + "[" + std::to_string(m) + "]",
                                                   c.value));
  }
}

void PortSettingWriter::notifyPortSetting(const deviceinfo::DeviceChange& c) {
  if (notify_) notify_(description_.createJSONDeviceSlotParam(c.oid, c.key, c.slot, c.port, c.value));
}

int PortSettingWriter::applyTriggers(const deviceinfo::DeviceChange& c) {
  // The index doubles as the register address, so 1 to 4 are the same registers that
  // writeAllTriggers() fills from trigger words 0 to 3.
  if (c.key != "triggers" || c.index < 1 || c.index > 4) return -1;
  return link_.set(0, 0, 9, uint32_t(c.index), c.value) == 1 ? 0 : -1;
}

void PortSettingWriter::setBoardIoSize(const std::string& slot, uint32_t size) {
  const int lane = boards_.laneOfSlot(slot);
  // A lane that is not active gets no write, and the caller is not told.
  if (lane < 1 || lane > kLanes || !link_.laneActive(lane)) return;
  link_.set(lane, 0, 22, 2, size);
}

void PortSettingWriter::writeAllTriggers() {
  uint32_t words[4];
  for (int n = 0; n < 4; ++n) words[n] = description_.getTriggerWord(n);
  link_.setArray(0, 0, 9, 1, words, 4);
  writeRefMismatchFlag();
}

void PortSettingWriter::writeRefMismatchFlag() {
  if (!fiveRu_) return;
  // The register is written in both cases, so a flag set earlier is cleared once the formats match
  // again.
  link_.set(0, 0, 0, 15, description_.isRefFormatMismatch() ? 256 : 0);
}

// ---- bulk ----------------------------------------------------------------------

void PortSettingWriter::forEachBoardPort(
    const std::function<void(int lane, const std::string& type, int n, const boards::ZorvixPort& port)>& f) {
  // The callback runs inside withTables() and gets its port by reference, so it should take what
  // it needs during the call. The lane is passed on unchecked; the index functions reject a bad
  // one with -1.
  description_.withTables([&](deviceinfo::PortTables& tables) {
    for (const boards::ZorvixSlot& slot : tables.slots) {
      if (slot.boardType == "blank" || slot.isControlOrPowerBoard()) continue;
      const int lane = boards_.laneOfSlot(slot.id);
      for (const auto* list : {&slot.ports, &slot.auxPorts}) {
        for (const boards::ZorvixPort& port : *list) {
          std::string type;
          int n = 0;
          if (parsePort(port.id, type, n)) f(lane, type, n, port);
        }
      }
    }
  });
}

void PortSettingWriter::writeAllChannelPairWords() {
  // Starting from zeros means that words without a channel in the description are written as 0,
  // which clears what an earlier set-up left there.
  inputPairs_.assign(kPairWords, 0);
  outputPairs_.assign(kPairWords, 0);
  forEachBoardPort([&](int lane, const std::string& type, int n, const boards::ZorvixPort& port) {
    const int count = int(port.audioChannels.size());
    // One word covers channels k and k + 1, so only the odd channels are visited: "ch1", "ch3" and
    // so on.
    for (int k = 1; k <= count; k += 2) {
      const int index = channelPairIndex(lane, type, n, k, count);
      // Once a channel is out of range, the higher ones of that port are too, so the rest can be
      // skipped.
      if (index < 0 || index >= kPairWords) break;
      const uint32_t word = port.getChannelPairWord("ch" + std::to_string(k));
      (contains(type, "out") ? outputPairs_ : inputPairs_)[size_t(index)] = word;
    }
  });
  // Outside the fiveRu_ case only the lanes of existing slots are sent: 8 slots give 8 * 192 =
  // 1536 words, or three chunks. The limits of 0 and 16 keep an odd slot count from asking for a
  // negative or oversized length.
  const uint32_t count = fiveRu_ ? kPairWords : uint32_t(std::max(0, std::min(16, slotCount_)) * 192);
  writeTable(link_, 311, outputPairs_, count);
  writeTable(link_, 307, inputPairs_, count);
}

void PortSettingWriter::writeAllChannelGroupWords() {
  groups_.assign(kGroupWords, 0);
  forEachBoardPort([&](int lane, const std::string& type, int n, const boards::ZorvixPort& port) {
    // Only outputs carry tone words, so the input ports' places in the table stay 0.
    if (!contains(type, "out")) return;
    const int count = int(port.audioChannels.size());
    // Steps of eight match the group size: a 16-channel port fills two words, from "ch1" and
    // "ch9".
    for (int k = 1; k <= count; k += 8) {
      const int index = channelGroupIndex(lane, type, n, k, count);
      if (index < 0 || index >= kGroupWords) break;
      groups_[size_t(index)] = port.getToneWord("ch" + std::to_string(k));
    }
  });
  // The same limit as for the pair words, with 48 words a slot: 8 slots give 384, which fits in
  // one chunk.
  const uint32_t count = fiveRu_ ? kGroupWords : uint32_t(std::max(0, std::min(16, slotCount_)) * 48);
  writeTable(link_, 315, groups_, count);
}

}  // namespace zorvix::router
