/*
 * Runs an IO board with two devices of nine ports each and two processors that serve four IP
 * ports, port1 to port4. The scan methods read status words and pass them to the update methods,
 * while the static index methods turn port names into crosspoint, FCL, audio and mux numbers.
 * Settings arrive as JSON, are translated and go through the processor's connection as named
 * commands. portsLock_ guards the ports' settings and streams, commandLock_ keeps commands and
 * reboots apart, and each processor's status has its own lock. A processor must have status 0
 * before its NMOS unit is registered.
 */
#include "zorvixrouter/boards/ZorvixIP.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/IpFields.h"
#include "zorvixrouter/boards/LogTagged.h"

namespace zorvix::boards {

namespace {

// Eight numbered ports and one AUX port, which takes the last position in the rows of
// kDevicePorts.
constexpr int kPortsPerDevice = 9;
constexpr int kAudioStatusBlock = 158;
constexpr int kOutputStatusBlock = 49;
constexpr int kInputStatusBlock = 9;
// Processor p owns entries 2p and 2p + 1; setProcessorStatus and buildSystemPTPPayload rely on
// this order.
constexpr const char* kPortKeys[] = {"port1", "port2", "port3", "port4"};

// The board port order behind the crosspoint, FCL and audio index arithmetic.
constexpr int kPortOrder[36] = {7,  6,  5,  4,  3,  2,  1,  17, 16, 15, 14, 13, 12, 11, 10, 9, 8,  18,
                                12, 13, 14, 15, 16, 17, 18, 19, 0,  1,  2,  3,  4,  5,  6,  7, -1, -1};

// Port numbers of each device by position: ports 1-8 and AUXA (17), 9-16 and AUXB (18).
constexpr int kDevicePorts[2][kPortsPerDevice] = {{1, 2, 3, 4, 5, 6, 7, 8, 17}, {9, 10, 11, 12, 13, 14, 15, 16, 18}};

// A free function because the result is needed for the base class constructor, before any member
// of ZorvixIP exists.
IOBoardRecord ipRecord(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision) {
  IOBoardRecord r;
  r.boardType = ZorvixIOB::kIP;
  r.slotName = slotName;
  r.typeName = "pluff-io";
  r.slot = hardwareSlot;
  r.lane = lane;
  r.revision = revision;
  r.deviceCount = 2;
  r.headCount = 2;
  r.portsPerDevice = kPortsPerDevice;
  r.listedOutputs = {0, 8};
  // The same positions that GetSDIXptIO and getFclInputIndex give to AUXA and AUXB, so a change
  // must be made in each place.
  r.auxAMuxPosition = 17;
  r.auxBMuxPosition = 16;
  for (int d = 0; d < 2; ++d) r.devicePorts[size_t(d)].assign(kDevicePorts[d], kDevicePorts[d] + kPortsPerDevice);
  r.portAddresses["AUXA-in[1]"] = 8;
  r.portAddresses["AUXA-out[1]"] = 8;
  // Addresses count from 0 within a device, with AUX at 8, and the second device adds 65536:
  // out[3] is 2, out[9] is 65536 and AUXB is 65536 + 8 = 65544.
  for (int n = 1; n <= 8; ++n) r.portAddresses["out[" + std::to_string(n) + "]"] = uint32_t(n - 1);
  r.portAddresses["AUXB-in[1]"] = 65544;
  r.portAddresses["AUXB-out[1]"] = 65544;
  for (int n = 9; n <= 16; ++n) r.portAddresses["out[" + std::to_string(n) + "]"] = uint32_t(65536 + n - 9);
  return r;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The second dot-separated part of a text ("slot3.port2" gives "port2"); "" without one.
std::string secondPart(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return "";
  const size_t end = text.find('.', dot + 1);
  return text.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

// Gives null for an absent member, for one that is not a text and for a null object, so lookups
// can be chained without checks. The text belongs to the JSON tree and is valid only as long as
// the tree is.
const char* textMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

}  // namespace

// Besides positions outside the table, 34 and 35 also give -1, because the table ends with two
// such entries.
int ZorvixIP::portOrder(int position) { return position >= 0 && position < 36 ? kPortOrder[position] : -1; }

ZorvixIP::ZorvixIP(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision,
                   const BoardServices& services, IpBoardOptions options, const IOBSettings& settings)
    : ZorvixIOB(ipRecord(lane, hardwareSlot, slotName, revision), services, settings),
      options_(std::move(options)) {
  // Without a clock in the options, alarms_ stays as it was constructed.
  if (options_.alarmClock) alarms_ = AlarmManager(options_.alarmClock);
  for (int p = 0; p < kProcessors; ++p) {
    // The position in connections_ is the processor number, which getConnectionForPort uses as
    // index.
    connections_.push_back(std::make_unique<ZorvixIpBoardConnection>(p, options_.boardIndex, options_.link));
  }
  buildInputPortMaps();
  buildOutputPortMaps();
  // Each port starts with DHCP and made-up addresses until real settings are loaded. For port 2
  // these are MAC 0:0:0:0:0:B, from 2 + 9 = 11 in hexadecimal, and IP 128.0.0.2.
  for (int n = 1; n <= 4; ++n) {
    const std::string key = "port" + std::to_string(n);
    auto port = std::make_unique<ZorvixIPPort>(slotName + ".port" + std::to_string(n), key);
    NetAddress address;
    address.setId(port->getId());
    address.setName(key);
    address.setMode(NetAddress::kDhcp);
    char mac[32];
    std::snprintf(mac, sizeof mac, "0:0:0:0:0:%X", n + 9);
    address.setMac(mac);
    address.setIp("128.0.0." + std::to_string(n));
    address.setSubnet("255.255.255.0");
    port->setNetAddress(address);
    ports_[key] = std::move(port);
  }
}

ZorvixIP::~ZorvixIP() {
  {
    // Changing the flag under the mutex keeps a thread that waits on stopCv_ with this mutex from
    // missing the change between its check and its wait. The lock ends before the join, so the
    // poller can still take the mutex on its way out.
    std::lock_guard<std::mutex> lock(stopMutex_);
    running_ = false;
  }
  stopCv_.notify_all();
  // joinable is false when no poller was started. Destroying a std::thread that is still joinable
  // would end the program.
  if (poller_.joinable()) poller_.join();
}

// Names are added per device in the order of kDevicePorts, numbered ports first and AUX last;
// buildOutputPortMaps does the same.
void ZorvixIP::buildInputPortMaps() {
  for (int n = 1; n <= 8; ++n) addInputName(0, "in[" + std::to_string(n) + "]");
  addInputName(0, "AUXA-in[1]");
  for (int n = 9; n <= 16; ++n) addInputName(1, "in[" + std::to_string(n) + "]");
  addInputName(1, "AUXB-in[1]");
}

void ZorvixIP::buildOutputPortMaps() {
  for (int n = 1; n <= 8; ++n) addOutputName(0, "out[" + std::to_string(n) + "]");
  addOutputName(0, "AUXA-out[1]");
  for (int n = 9; n <= 16; ++n) addOutputName(1, "out[" + std::to_string(n) + "]");
  addOutputName(1, "AUXB-out[1]");
}

// ---- hardware ----------------------------------------------------------------

void ZorvixIP::applyLineSync(const std::string& slotName, int lane, int device, int index) {
  ZorvixIOB::applyLineSync(slotName, lane, device, index);
  // Follows the base class's own work; index 0 writes 0 and each other index writes 1 to word 14
  // of the block.
  writeWord(lane, device, kOutputStatusBlock, 14, index == 0 ? 0 : 1);
}

void ZorvixIP::scanSignalMedic(const std::string& slotName, int lane, int notify) {
  for (int d = 0; d < 2; ++d) {
    updateSignalMedic(slotName, "out", d, readPortStatusWord(lane, d, kOutputStatusBlock), notify);
    updateSignalMedic(slotName, "in", d, readPortStatusWord(lane, d, kInputStatusBlock), notify);
  }
}

void ZorvixIP::scanAudio(const std::string& slotName, int lane, int notify) {
  // Each word covers two ports: channels of one in bits 0-15, of the next in 16-31.
  auto pairs = [&](int first, const char* type) {
    // The status words lie six after the presence words. Inputs use 8-11 and 14-17, outputs 20-23
    // and 26-29; the gaps hold the AUX words read below.
    for (int i = first; i < first + 4; ++i) {
      for (int d = 0; d < 2; ++d) {
        uint32_t presence = 0;
        uint32_t status = 0;
        if (!readWords(lane, d, kAudioStatusBlock, i, &presence, 1) ||
            !readWords(lane, d, kAudioStatusBlock, i + 6, &status, 1)) {
          continue;  // nothing known: the ports keep what they showed
        }
        for (int half = 0; half < 2; ++half) {
          // A numbered port has 16 channels, so the second word stays 0; it is used by the AUX
          // ports only.
          const uint32_t present[2] = {(presence >> (16 * half)) & 0xFFFFu, 0};
          const uint32_t signal[2] = {(status >> (16 * half)) & 0xFFFFu, 0};
          // Example: word 9 of the inputs with half 1 gives position 2 * (9 - 8) + 1 = 3, which is
          // port 4 on device 0 and port 12 on device 1.
          updateAudioStatus(slotName, type, kDevicePorts[d][2 * (i - first) + half], present, signal, notify);
        }
      }
    }
  };
  pairs(8, "in");
  pairs(20, "out");
  for (int d = 0; d < 2; ++d) {
    // An AUX port fills two whole words for presence and two for status: inputs 12-13 and 18-19,
    // outputs 24-25 and 30-31. As above, a failed read leaves the port as it was shown.
    for (auto [presenceRegister, type] : {std::pair<int, const char*>{12, "in"}, {24, "out"}}) {
      uint32_t present[2] = {0, 0};
      uint32_t signal[2] = {0, 0};
      if (!readWords(lane, d, kAudioStatusBlock, presenceRegister, present, 2) ||
          !readWords(lane, d, kAudioStatusBlock, presenceRegister + 6, signal, 2)) {
        continue;
      }
      updateAudioStatus(slotName, type, kDevicePorts[d][kPortsPerDevice - 1], present, signal, notify);
    }
  }
}

void ZorvixIP::scanSignals(const std::string& slotName, int lane, int notify) {
  for (int i = 0; i < kPortsPerDevice; ++i) {
    for (int d = 0; d < 2; ++d) {
      const int port = kDevicePorts[d][i];
      uint32_t word = 0;
      // Each port position takes eight words: input status at 17, 25 and so on up to 81, and
      // output status four further on, from 21 to 85.
      readBoardStatusWord(lane, d, 8 * i + 17, word);
      updatePortSignalStatus(slotName, "in", port, word, notify);
      readBoardStatusWord(lane, d, 8 * i + 21, word);
      updatePortSignalStatus(slotName, "out", port, word, notify);
      // Input timing is read for the AUX position alone, at word 8 * 8 + 19 = 83.
      if (i == kPortsPerDevice - 1) {
        readBoardStatusWord(lane, d, 8 * i + 19, word);
        updateInputTiming(slotName, port, word, notify);
      }
    }
  }
}

// Position 3 gives bit 11 and position 16 gives bit 7. A negative position gives -1, which both
// callers check before they use the bit.
int ZorvixIP::muxBitOf(int position) {
  if (position < 0) return -1;
  return position < 8 ? position % 9 + 8 : position % 9;
}

bool ZorvixIP::isAudioMuxEnabled(int position) {
  const int bit = muxBitOf(position);
  // The test for -1 has to come first, as shifting by a negative count is undefined. The shift
  // binds tighter than the &, so this reads a single bit.
  return bit >= 0 && (muxBits() >> bit & 1u) != 0;
}

void ZorvixIP::setAudioMux(int lane, int position, bool enable) {
  const int bit = muxBitOf(position);
  if (bit < 0) return;
  setMuxBit(bit, enable);
  logTagged("zmix", "MUX: slot=%d, port=%d -- dev=%d, inst=%d bit=%d en=%c\n", lane, position, position < 8 ? 1 : 0,
            position % 9, bit, enable ? 'Y' : 'N');
}

// Gives a zero-based crosspoint number; slots count from 1. Table values 1-16 fill a block of 16
// per slot, while 17 (port 8) and 18 (AUXA) go behind the blocks of all slots. With four slots,
// out[1] of slot 2 has table value 7 and gives 7 + 32 - 17 = 22, and AUXA of slot 2 gives 64 + 4 -
// 2 = 66.
int ZorvixIP::GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) {
  valid = true;
  int position = -1;
  if ((std::strcmp(port.type, "out") == 0 || std::strcmp(port.type, "in") == 0) && port.index >= 1 &&
      port.index <= 16) {
    position = port.index - 1;
  } else if (startsWith(port.type, "AUXA-")) {
    position = 17;
  } else if (startsWith(port.type, "AUXB-")) {
    position = 16;
  }
  if (position < 0) {
    // Both the flag and the -1 report an unknown type or a number outside 1-16, before the table
    // is indexed.
    valid = false;
    return -1;
  }
  const int d = kPortOrder[position];
  logTagged("zmix", "GetSDIXptIO - mapped port %s[%d] to %d\n", port.type, port.index, d);
  if (d == 18) return slotCount * 16 + 2 * port.slot - 2;
  if (d == 17) return slotCount * 16 + 2 * port.slot - 1;
  return d + 16 * port.slot - 17;
}

// Each lane takes 18 numbers starting at 1, which leaves 0 for "disconnect" and -1 for an unknown
// port. in[1] on lane 2 has table value 7 and gives 18 + 17 - 7 = 28; AUXA on lane 2 gives 36.
// Only "in" is accepted among the numbered types, not "out".
int ZorvixIP::getFclInputIndex(const PortAddress& port, int lane) {
  int position = -1;
  if (std::strcmp(port.type, "in") == 0 && port.index >= 1 && port.index <= 16) {
    position = port.index - 1;
  } else if (startsWith(port.type, "AUXA-")) {
    position = 17;
  } else if (startsWith(port.type, "AUXB-")) {
    position = 16;
  } else if (std::strcmp(port.type, "disconnect") == 0) {
    return 0;
  } else {
    return -1;
  }
  const int d = kPortOrder[position];
  if (d == 18) return 18 * (lane - 1) + 18;
  if (d == 17) return 18 * (lane - 1) + 17;
  return 18 * (lane - 1) + 17 - d;
}

// Lane 2 gives 3 for head 0 and 5 for head 1; any other head gives -1.
int ZorvixIP::GetFCLIdx(int lane, int headIndex) {
  int index = -1;
  if (headIndex == 0) index = 3 * lane - 3;
  if (headIndex == 1) index = 3 * lane - 1;
  std::printf("ZorvixIP::GetFCLIdx(lane=%d, headIdx=%d) -> return %d\n", lane, headIndex, index);
  return index;
}

int ZorvixIP::getAudioBase(const PortAddress& port) {
  if ((std::strcmp(port.type, "out") == 0 || std::strcmp(port.type, "in") == 0)) {
    // Only ports 1-16 have a place in the order; a number from a bus path is not trusted.
    if (port.index < 1 || port.index > 16) return -1;
    // The second half of the table starts at 18, hence index + 17. Port 1 has the value 12 and the
    // base 192, port 9 the value 0 and the base 0.
    return 16 * kPortOrder[port.index + 17];
  }
  if (startsWith(port.type, "AUXA-")) return 128;
  if (startsWith(port.type, "AUXB-")) return 336;
  return -1;
}

// Position 0 holds 7 in the table and gives 6.
int ZorvixIP::mapPortIndex(int index) {
  const int value = portOrder(index);
  return value < 0 ? -1 : value - 1;
}

// ---- ports -------------------------------------------------------------------

int ZorvixIP::processorOfPort(const std::string& portName) {
  return portName == "port1" || portName == "port2" ? 0 : 1;
}

// Takes no lock. The callers here already hold portsLock_, a plain std::mutex that the same thread
// must not lock twice, and they use the pointer only while they hold it.
ZorvixIPPort* ZorvixIP::port(const std::string& portName) {
  auto it = ports_.find(portName);
  return it == ports_.end() ? nullptr : it->second.get();
}

const ZorvixIpBoardConnection& ZorvixIP::getConnectionForPort(const std::string& portName) const {
  return *connections_[size_t(processorOfPort(portName))];
}

// Copies the address out under the lock. For an unknown port, out is left as it was.
bool ZorvixIP::getPortNetAddress(const std::string& portName, NetAddress& out) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  if (!p) return false;
  out = p->getNetAddress();
  return true;
}

bool ZorvixIP::setPortNetAddress(const std::string& portName, const NetAddress& address) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  // False covers both an unknown port and a setter that did not return 1, so it is not by itself a
  // sign of failure.
  return p && p->setNetAddress(address) == 1;
}

bool ZorvixIP::getPortPTP(const std::string& portName, PTPInfo& out) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  if (!p) return false;
  out = p->getPTP();
  return true;
}

bool ZorvixIP::setPortPTP(const std::string& portName, const PTPInfo& settings) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p && p->setPTP(settings) == 1;
}

// Each object made here passes to the array, which frees it. A kind other than the two adds
// nothing.
void ZorvixIP::collectPortSettings(const std::string& kind, cJSON* array) {
  std::lock_guard<std::mutex> lock(portsLock_);
  for (const auto& [key, p] : ports_) {
    if (kind == "pluffnet") cJSON_AddItemToArray(array, p->getNetAddress().toJSON());
    if (kind == "pluffportptp") cJSON_AddItemToArray(array, p->getPTP().toJSON());
  }
}

int ZorvixIP::loadPortSetting(const std::string& kind, const std::string& portName, const cJSON* json) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  if (!p) return -1;
  if (kind == "pluffnet") {
    // Loading into a copy of the current settings keeps whatever the JSON load does not set, and
    // the setter then takes the complete result.
    NetAddress address = p->getNetAddress();
    address.loadFromJSON(json);
    p->setNetAddress(address);
  } else if (kind == "pluffportptp") {
    PTPInfo info = p->getPTP();
    info.loadFromJSON(json);
    p->setPTP(info);
  }
  // Only an unknown port gives -1; an unknown kind changes nothing and still gives 0.
  return 0;
}

void ZorvixIP::addPortStatusJSON(int withSdp, cJSON* json) {
  if (!json) return;
  std::lock_guard<std::mutex> lock(portsLock_);
  cJSON* array = cJSON_AddArrayToObject(json, "ip_port");
  for (const auto& [key, p] : ports_) cJSON_AddItemToArray(array, p->toJSON(withSdp != 0));
}

int ZorvixIP::applyPortStatusJSON(const cJSON* json) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(json, "ip_port");
  // With a missing or wrong list this is null, and cJSON_ArrayForEach then runs no turn.
  const cJSON* elements = cJSON_IsArray(list) ? list : nullptr;
  std::lock_guard<std::mutex> lock(portsLock_);
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, elements) {
    const char* name = textMember(element, "name");
    // Elements without a name or with one this board does not have are skipped, and the rest are
    // still loaded.
    if (ZorvixIPPort* p = name ? port(name) : nullptr) p->loadFromJSON(element);
  }
  return 0;
}

// ---- streams -----------------------------------------------------------------

int ZorvixIP::getStreamCount(const std::string& portName, int type) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p ? p->getStreamCount(type) : 0;
}

// The copy is made under the lock and belongs to the caller, so it stays valid when another thread
// later changes or deletes the stream. Null means no such port or stream.
std::unique_ptr<ZorvixIOStream> ZorvixIP::copyStream(const std::string& portName, int type, int index) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  const ZorvixIOStream* stream = p ? p->getStream(type, index) : nullptr;
  return stream ? copyIOStream(*stream) : nullptr;
}

int ZorvixIP::addStream(const std::string& portName, int type, ZorvixIOStream* stream) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p && stream ? p->addStream(type, *stream) : -1;
}

bool ZorvixIP::deleteStream(const std::string& portName, int type, int index) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  // Any type other than the sender's is taken as a receiver, the same rule as in makeIOStream.
  return p && p->deleteIOStream(type == ZorvixIOStream::kSender ? 1 : 2, index) == 1;
}

bool ZorvixIP::updateStream(const std::string& portName, int type, int index, ZorvixIOStream* stream) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p && stream && p->updateStream(type, index, *stream) == 1;
}

bool ZorvixIP::deleteStreamByPortId(const std::string& portName, int type, const std::string& portId) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p && p->deleteStreamByPortId(type, portId) == 1;
}

bool ZorvixIP::updateStreamByPortId(const std::string& portName, int type, const std::string& portId,
                                    ZorvixIOStream* stream) {
  std::lock_guard<std::mutex> lock(portsLock_);
  ZorvixIPPort* p = port(portName);
  return p && stream && p->updateStreamByPortId(type, portId, *stream) == 1;
}

// ---- processors --------------------------------------------------------------

void ZorvixIP::setProcessorStatus(int processor, int status, const std::string& text) {
  if (processor < 0 || processor >= kProcessors) return;
  const char* tag = processor == 0 ? "ZorvixIP::setBoardSOCOneStatus" : "ZorvixIP::setBoardSOCTwoStatus";
  // Processor 0 covers port1 and port2, processor 1 covers port3 and port4.
  for (int n = 2 * processor; n < 2 * processor + 2; ++n) {
    ZorvixIPPort& p = *ports_.at(kPortKeys[n]);
    // A port that already had this status and text is passed over, so repeating a status brings
    // neither a callback nor a log line.
    if (p.setStatus(status, text) == 0) continue;
    // Runs before status_ is updated and without this processor's status lock. A callback may call
    // getProcessorStatus without blocking on itself, but it still gets the previous value.
    if (options_.portStatusChanged) options_.portStatusChanged(getSlotName(), kPortKeys[n]);
    logTagged(tag, "%s.%s state changed = %s\n", getSlotName().c_str(), kPortKeys[n], text.c_str());
  }
  std::lock_guard<std::mutex> lock(statusLocks_[size_t(processor)]);
  // Only the step into status 1 clears the two marks; a repeated 1 leaves them as they are.
  if (status == 1 && status_[size_t(processor)] != 1) {
    storedParametersRead_[size_t(processor)] = false;
    systemPtpApplied_[size_t(processor)] = false;
  }
  status_[size_t(processor)] = status;
}

int ZorvixIP::getProcessorStatus(int processor) const {
  // An unknown processor counts as not ready, since isReady and the NMOS methods look for 0.
  if (processor < 0 || processor >= kProcessors) return 1;
  std::lock_guard<std::mutex> lock(statusLocks_[size_t(processor)]);
  return status_[size_t(processor)];
}

bool ZorvixIP::getPortStatus(const std::string& portName, int& status, std::string& text) const {
  // The port map is fixed at construction; each port guards its status.
  const auto it = ports_.find(portName);
  if (it == ports_.end()) return false;
  status = it->second->getStatus();
  text = it->second->getStatusText();
  return true;
}

bool ZorvixIP::isReady() { return getProcessorStatus(0) == 0 && getProcessorStatus(1) == 0; }

void ZorvixIP::clearBusyFlags() {
  for (auto& flag : busy_) flag = false;
}

int ZorvixIP::reboot(bool hard) {
  // Set before waiting for commandLock_, so the ports show the reboot even while another command
  // is still running.
  setProcessorStatus(0, 1, "REBOOTING");
  setProcessorStatus(1, 1, "REBOOTING");
  std::lock_guard<std::mutex> lock(commandLock_);
  if (hard) {
    // The reset is a pulse: the word is set to 1, held for hardResetPulse and put back to 0.
    // Processor 1 goes first, and commandLock_ is held for both pulses, so no other command can
    // start between them.
    for (int i = kProcessors - 1; i >= 0; --i) {
      writeWord(getLane(), i, 0, 14, 1);
      std::this_thread::sleep_for(options_.hardResetPulse);
      writeWord(getLane(), i, 0, 14, 0);
      logTagged("ZorvixIP Reboot", "%d - %d | SOC %s | HW Reset", getLane(), i, connection(i).getAddress().c_str());
    }
    return 0;
  }
  int result = 0;
  for (int i = kProcessors - 1; i >= 0; --i) {
    std::string reply;
    const int r = connection(i).executeCommand("reboot", "{}", reply);
    logTagged("ZorvixIP Reboot", "SOC %s | Soft Reset - %d", connection(i).getAddress().c_str(), r);
    // Both processors are told to reboot even when the first call fails. The first nonzero result
    // wins: 5 from processor 1 and 7 from processor 0 return 5.
    if (result == 0) result = r;
  }
  return result;
}

// ---- settings commands -------------------------------------------------------

int ZorvixIP::sendSettings(int processor, const std::string& command, const cJSON* payload) {
  std::string reply;
  // Turns the connection's 0 for success into 1, the form executeCommand returns. It takes no lock
  // of its own; executeCommand already holds commandLock_.
  return connection(processor).executeCommand(command, jsonToString(payload), reply) == 0 ? 1 : 0;
}

int ZorvixIP::executeCommand(const cJSON* settings) {
  const char* type = textMember(settings, "cmdtype");
  if (!type) return 0;
  std::lock_guard<std::mutex> lock(commandLock_);
  const std::string cmdtype = type;
  if (cmdtype == "pluffnet") return executeNetwork(settings);
  if (cmdtype == "pluffsystem") {
    const cJSON* ember = cJSON_GetObjectItemCaseSensitive(settings, "emberport");
    CJSONPtr payload(cJSON_CreateObject());
    // 9095 is sent when "emberport" is absent or not a number.
    cJSON_AddNumberToObject(payload.get(), "ember-tcp-port", cJSON_IsNumber(ember) ? ember->valuedouble : 9095);
    // Both calls are made before the results are joined, so processor 1 gets the port even when
    // processor 0 fails. The PTP branch below differs: it stops after a failure on processor 0.
    const int first = sendSettings(0, "sysmgr_set_system_parameter", payload.get());
    const int second = sendSettings(1, "sysmgr_set_system_parameter", payload.get());
    return first && second ? 1 : 0;
  }
  if (cmdtype == "pluffptp") {
    if (!buildAndSendPTPProfileCommand(settings, 0)) return 0;
    return buildAndSendPTPProfileCommand(settings, 1) ? 1 : 0;
  }
  if (cmdtype == "pluffportptp") {
    logTagged("ZorvixIP::executeCommand", "ERROR - Command: %s is not supported", type);
  }
  return 0;
}

int ZorvixIP::executeNetwork(const cJSON* settings) {
  // What the object lacks is not guessed: nothing is sent for it.
  const char* name = textMember(settings, "name");
  const char* id = textMember(settings, "id");
  // The two texts have different uses: the id, such as "slot3.port2", picks the processor, and the
  // name picks the interface on it.
  const std::string portKey = id ? secondPart(id) : "";
  if (!name || ports_.count(portKey) == 0) return 0;
  const std::string portName = name;
  const char* eth = portName == "port1" || portName == "port3" ? "eth1"
                    : portName == "port2" || portName == "port4" ? "eth2"
                                                                 : nullptr;
  const cJSON* mode = cJSON_GetObjectItemCaseSensitive(settings, "mode");
  if (!eth || !cJSON_IsNumber(mode)) return 0;
  CJSONPtr payload(cJSON_CreateObject());
  // The nested object belongs to payload, which frees the whole tree on each return, the early one
  // for a missing address included.
  cJSON* config = cJSON_AddObjectToObject(payload.get(), "add-eth-cfg");
  cJSON_AddStringToObject(config, "eth", eth);
  if (mode->valuedouble == 0) {
    const char* ip = textMember(settings, "ip");
    const char* subnet = textMember(settings, "subnet");
    if (!ip || !subnet) return 0;
    cJSON_AddStringToObject(cJSON_AddObjectToObject(config, "mode"), "mode", "static");
    cJSON* address = cJSON_AddObjectToObject(config, "static");
    cJSON_AddStringToObject(address, "ip", ip);
    cJSON_AddStringToObject(address, "mask", subnet);
  } else if (mode->valuedouble == 1) {
    cJSON_AddStringToObject(config, "mode", "DHCP");
  }
  if (const char* correction = textMember(settings, "error-correction")) {
    cJSON_AddStringToObject(config, "error-correction", correction);
  }
  if (const cJSON* redundant = cJSON_GetObjectItemCaseSensitive(settings, "redundant")) {
    // Goes beside "add-eth-cfg" at the top level, not into the interface settings.
    cJSON_AddBoolToObject(payload.get(), "redundancy-enable", ipfields::isOne(redundant));
  }
  return sendSettings(processorOfPort(portKey), "sysmgr_set_system_parameter", payload.get());
}

void ZorvixIP::translatePtpCommand(const cJSON* settings, cJSON* payload, int processor) {
  constexpr const char* kTag = "translatePluffSystemPTPCmd";
  const cJSON* profile = cJSON_GetObjectItemCaseSensitive(settings, "timingprofile");
  if (profile) {
    const int value = ipfields::intValue(profile);
    cJSON_AddStringToObject(payload, "profile", value == 1 ? "aes67" : value == 2 ? "smpte" : "default");
  } else {
    logTagged(kTag, "Unable to determine \"timingprofile\"");
  }
  // When "override" is absent, o is null and the lookups in it give null too, so the missing
  // timingslave is logged before the early return below.
  const cJSON* o = cJSON_GetObjectItemCaseSensitive(settings, "override");
  const cJSON* slave = cJSON_GetObjectItemCaseSensitive(o, "timingslave");
  if (cJSON_IsBool(slave)) {
    cJSON_AddBoolToObject(payload, "slaveOnly", cJSON_IsTrue(slave));
  } else if (slave) {
    logTagged(kTag, "\"timingslave\" value provided is not a JSON Boolean");
  } else {
    logTagged(kTag, "Unable to determine \"timingslave\"");
  }
  if (!o) return;
  // Attached to the payload at once, so the later returns for a missing or unusable port list
  // still send the domain and priorities collected up to then.
  cJSON* override = cJSON_AddObjectToObject(payload, "override");
  for (auto [from, to] : {std::pair<const char*, const char*>{"timingdomain", "domain"},
                          {"timingpriority1", "priority1"},
                          {"timingpriority2", "priority2"}}) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(o, from);
    if (value) {
      cJSON_AddNumberToObject(override, to, ipfields::intValue(value));
    } else {
      logTagged(kTag, "Unable to determine \"%s\"", from);
    }
  }
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(o, "port");
  if (!list) {
    logTagged(kTag, "Unable to find \"port\" JSON object");
    return;
  }
  if (!cJSON_IsArray(list)) {
    logTagged(kTag, "\"port\" value is not an array");
    return;
  }
  // Kept apart from the payload until it has an entry, so that an empty "port" list is not sent;
  // CJSONPtr frees it on the way out.
  CJSONPtr ports(cJSON_CreateArray());
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, list) {
    const char* name = textMember(element, "name");
    if (!name) {
      logTagged(kTag, "Unable to determine \"name\"");
      continue;
    }
    const std::string key = name;
    // Each processor gets its own ports only, and the rest are skipped without a log line. They
    // are numbered 1 and 2 on each processor: port3 is sent to processor 1 as 1.
    if (ports_.count(key) == 0 || processorOfPort(key) != processor) continue;
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "port", key == "port1" || key == "port3" ? 1 : 2);
    for (auto [from, to] : {std::pair<const char*, const char*>{"announceinterval", "announceInterval"},
                            {"announcetimeout", "announceReceiptInterval"},
                            {"syncinterval", "syncInterval"}}) {
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(element, from);
      if (value) {
        cJSON_AddNumberToObject(entry, to, ipfields::intValue(value));
      } else {
        logTagged(kTag, "Unable to determine \"%s\"", from);
      }
    }
    cJSON_AddItemToArray(ports.get(), entry);
  }
  if (cJSON_GetArraySize(ports.get()) == 0) {
    logTagged(kTag, "No port data was collected for custom PTP profile");
    return;
  }
  // release hands the array over to override, which frees it with the payload; keeping it in ports
  // as well would free it twice.
  cJSON_AddItemToObject(override, "port", ports.release());
}

int ZorvixIP::buildAndSendPTPProfileCommand(const cJSON* settings, int processor) {
  CJSONPtr payload(cJSON_CreateObject());
  translatePtpCommand(settings, payload.get(), processor);
  std::string reply;
  // The return value is not looked at: the reply decides. An empty or unreadable reply parses to
  // null, has no "success" and ends in the last branch with 0.
  connection(processor).executeCommand("ptp_set_parameter", jsonToString(payload), reply);
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* success = cJSON_GetObjectItemCaseSensitive(answer.get(), "success");
  if (cJSON_IsTrue(success)) return 1;
  if (cJSON_IsFalse(success)) {
    logTagged("buildAndSendPTPProfileCommand", "ERROR! - ptp_set_parameter command failed with response:");
    logTagged("-> ", "%s", reply.c_str());
  } else if (success) {
    logTagged("buildAndSendPTPProfileCommand Response", "\"success\" value provided is not a JSON Boolean");
  } else {
    logTagged("buildAndSendPTPProfileCommand", "Unable to determine \"success\" of command");
    logTagged("buildAndSendPTPProfileCommand Response:", "%s", reply.c_str());
  }
  return 0;
}

void ZorvixIP::buildSystemPTPPayload(const ZorvixIPSysPTP& system, int processor, cJSON* payload) {
  const int profile = system.getTimingProfile();
  cJSON_AddStringToObject(payload, "profile", profile == 1 ? "aes67" : profile == 2 ? "smpte" : "default");
  // Without custom PTP the payload holds nothing but the profile name.
  if (!system.getCustomPTP()) return;
  cJSON_AddBoolToObject(payload, "slaveOnly", system.getTimingSlave());
  cJSON* override = cJSON_AddObjectToObject(payload, "override");
  cJSON_AddNumberToObject(override, "domain", system.getTimingDomain());
  cJSON_AddNumberToObject(override, "priority1", system.getPriority1());
  cJSON_AddNumberToObject(override, "priority2", system.getPriority2());
  cJSON* ports = cJSON_AddArrayToObject(override, "port");
  std::lock_guard<std::mutex> lock(portsLock_);
  for (int k = 0; k < 2; ++k) {
    // The reference points into the port, so portsLock_ has to be held until the values are
    // copied. Processor 1 with k = 1 reads port4 and sends it as number 2.
    const PTPInfo& ptp = ports_.at(kPortKeys[2 * processor + k])->getPTP();
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "port", k + 1);
    cJSON_AddNumberToObject(entry, "announceInterval", ptp.getAnnounceInterval());
    cJSON_AddNumberToObject(entry, "announceReceiptTimeout", ptp.getAnnounceTimeout());
    cJSON_AddNumberToObject(entry, "syncInterval", ptp.getSyncInterval());
    cJSON_AddItemToArray(ports, entry);
  }
}

// ---- NMOS --------------------------------------------------------------------

bool ZorvixIP::addNmosPorts(cJSON* chassis) {
  // Ports are spaced ten per lane: lane 2 gives 50025 for both NMOS interfaces and 50021 for the
  // JSON API.
  const int nmos = 50000 + 10 * getLane() + 5;
  cJSON_AddNumberToObject(chassis, "is04port", nmos);
  cJSON_AddNumberToObject(chassis, "is05port", nmos);
  cJSON_AddNumberToObject(chassis, "jsonapi", 50000 + 10 * getLane() + 1);
  return true;
}

bool ZorvixIP::sendNmos(const char* command, const char* tag, const cJSON* object) {
  // Serialised and logged before the lock is taken, so commandLock_ covers just the command. NMOS
  // commands go to processor 0 alone.
  const std::string text = jsonToString(object);
  logTagged(tag, "%s", text.c_str());
  std::lock_guard<std::mutex> lock(commandLock_);
  std::string reply;
  return connection(0).executeCommand(command, text, reply) == 0;
}

bool ZorvixIP::setActiveNMOSBoardUnit(const cJSON* config) {
  return sendNmos("nmos_set_core_role", "ZorvixIP setActiveNMOSBoardUnit", config);
}

bool ZorvixIP::nmosAddNewUnit(const cJSON* unit) { return sendNmos("nmos_add_unit", "ZorvixIP nmosAddNewUnit", unit); }

bool ZorvixIP::getUnitInfo(cJSON* unit, int processor) {
  std::string reply;
  {
    // The inner block frees commandLock_ before the reply is parsed.
    std::lock_guard<std::mutex> lock(commandLock_);
    if (connection(processor).executeCommand("get_system_info", "{}", reply) != 0) return false;
  }
  CJSONPtr answer(cJSON_ParseWithLength(reply.data(), reply.size()));
  const cJSON* info = cJSON_GetObjectItemCaseSensitive(answer.get(), "systemInfo");
  const cJSON* eth = cJSON_GetObjectItemCaseSensitive(info, "eth");
  // Only the first interface counts. unit is filled after this check, so a false return leaves it
  // untouched.
  const char* ip = textMember(cJSON_IsArray(eth) ? cJSON_GetArrayItem(eth, 0) : nullptr, "ipv4");
  if (!ip) return false;  // a unit without an address cannot be registered
  cJSON_AddStringToObject(unit, "ip", ip);
  cJSON_AddStringToObject(unit, "name", ("Zorvix-IP slot " + std::to_string(getSlotNumber())).c_str());
  cJSON_AddNumberToObject(unit, "slot", getSlotNumber());
  cJSON_AddNumberToObject(unit, "soc", processor);
  return true;
}

bool ZorvixIP::addNmosUnit(cJSON* config) {
  cJSON* units = cJSON_GetObjectItemCaseSensitive(config, "units");
  if (!cJSON_IsArray(units)) return false;
  bool any = false;
  for (int p = 0; p < kProcessors; ++p) {
    const unsigned bit = 1u << p;
    // Bit p of unitsRegistered_ marks processor p as done. One that is not at status 0 is passed
    // over with its bit clear, so a later call can pick it up.
    if ((unitsRegistered_ & bit) != 0 || getProcessorStatus(p) != 0) continue;
    cJSON* unit = cJSON_CreateObject();
    if (getUnitInfo(unit, p)) {
      unitsRegistered_ |= bit;
      any = true;
    }
    // The array takes over the object and frees it with the config.
    cJSON_AddItemToArray(units, unit);
  }
  return any;
}

// Handles one processor per call: the first that is unregistered and ready. Its result is returned
// even when the query failed, in which case the bit stays clear and the next call tries it again.
// False also means that nothing is pending.
bool ZorvixIP::getPendingNmosUnit(cJSON* json) {
  for (int p = 0; p < kProcessors; ++p) {
    const unsigned bit = 1u << p;
    if ((unitsRegistered_ & bit) != 0 || getProcessorStatus(p) != 0) continue;
    const bool got = getUnitInfo(json, p);
    if (got) unitsRegistered_ |= bit;
    return got;
  }
  return false;
}

}  // namespace zorvix::boards
