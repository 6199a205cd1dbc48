/*
 * Drives a board of three devices with six ports each, using one table that ties a device and a
 * position on it to a port number. The constructor hands the base class a filled-in record and
 * then registers the port names. The scan methods read status words device by device and pass them
 * to the update methods. Audio mux changes go straight to setMuxBit, while cable-driver mutes are
 * queued first and reach the registers when updateSDICableDrivers runs.
 */
#include "zorvixrouter/boards/ZorvixSDIBoard.h"

#include <cstdio>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/SdiPortIndexes.h"

namespace zorvix::boards {

namespace {

constexpr int kDevices = 3;
constexpr int kPortsPerDevice = 6;
// Port numbers of each device by position; 17 and 18 are AUXA and AUXB.
constexpr int kDevicePorts[kDevices][kPortsPerDevice] = {
    {4, 3, 2, 1, 18, 17}, {10, 9, 8, 7, 6, 5}, {16, 15, 14, 13, 12, 11}};

// Ports 17 and 18 take index 1 instead of their port number: 18 with "out" gives "AUXB-out[1]",
// while 9 gives "out[9]".
std::string nameOf(const char* type, int portNumber) {
  if (portNumber == 17) return std::string("AUXA-") + type + "[1]";
  if (portNumber == 18) return std::string("AUXB-") + type + "[1]";
  return std::string(type) + "[" + std::to_string(portNumber) + "]";
}

}  // namespace

// Static because it runs in the constructor's initializer list, before the base object exists; it
// may use only its arguments and constants.
IOBoardRecord ZorvixSDIBoard::record(const Kind& kind, int lane, int hardwareSlot, const std::string& slotName,
                                     uint32_t revision) {
  IOBoardRecord r;
  r.boardType = kind.boardType;
  r.slotName = slotName;
  r.typeName = kind.typeName;
  r.slot = hardwareSlot;
  r.lane = lane;
  r.revision = revision & 0xFFFF;
  r.deviceCount = kDevices;
  r.headCount = 3;
  r.portsPerDevice = kPortsPerDevice;
  r.listedOutputs = {3, 5};
  r.auxAMuxPosition = kAuxAMuxPosition;
  r.auxBMuxPosition = kAuxBMuxPosition;
  for (int d = 0; d < kDevices; ++d) {
    for (int i = 0; i < kPortsPerDevice; ++i) {
      r.devicePorts[size_t(d)].push_back(kDevicePorts[d][i]);
      // Device in the upper 16 bits, position on the device in the lower: out[9] is position 1 of
      // device 1, so its address is 0x10001.
      r.portAddresses[nameOf("out", kDevicePorts[d][i])] = uint32_t(d) << 16 | uint32_t(i);
    }
  }
  return r;
}

ZorvixSDIBoard::ZorvixSDIBoard(const Kind& kind, int lane, int hardwareSlot, const std::string& slotName,
                               uint32_t revision, const BoardServices& services, const IOBSettings& settings)
    : ZorvixIOB(record(kind, lane, hardwareSlot, slotName, revision), services, settings),
      className_(kind.className),
      statusArray_(kind.statusArray) {
  // Called here because a virtual call from the base constructor would not reach this class's
  // overrides.
  buildInputPortMaps();
  buildOutputPortMaps();
}

void ZorvixSDIBoard::buildInputPortMaps() {
  for (int d = 0; d < kDevices; ++d) {
    for (int i = 0; i < kPortsPerDevice; ++i) addInputName(d, nameOf("in", kDevicePorts[d][i]));
  }
}

void ZorvixSDIBoard::buildOutputPortMaps() {
  for (int d = 0; d < kDevices; ++d) {
    for (int i = 0; i < kPortsPerDevice; ++i) addOutputName(d, nameOf("out", kDevicePorts[d][i]));
  }
}

void ZorvixSDIBoard::scanSignalMedic(const std::string& slotName, int lane, int notify) {
  // One word is read per device and direction, so the device number goes to the update instead of
  // a port number.
  for (int d = 0; d < kDevices; ++d) updateSignalMedic(slotName, "out", d, readPortStatusWord(lane, d, 49), notify);
  for (int d = 0; d < kDevices; ++d) updateSignalMedic(slotName, "in", d, readPortStatusWord(lane, d, 9), notify);
}

void ZorvixSDIBoard::scanAudio(const std::string& slotName, int lane, int notify) {
  // Inputs use indexes 152 to 157 and outputs 158 to 163, one per position: out[9], at position 1
  // of device 1, is read with 159.
  for (int i = 0; i < kPortsPerDevice; ++i) {
    for (int d = 0; d < kDevices; ++d) {
      uint32_t present[2];
      uint32_t signal[2];
      readAudioStatus(lane, d, 152 + i, kDevicePorts[d][i], present, signal);
      updateAudioStatus(slotName, "in", kDevicePorts[d][i], present, signal, notify);
    }
    for (int d = 0; d < kDevices; ++d) {
      uint32_t present[2];
      uint32_t signal[2];
      readAudioStatusWords(lane, d, 158 + i, present, signal);
      updateAudioStatus(slotName, "out", kDevicePorts[d][i], present, signal, notify);
    }
  }
}

void ZorvixSDIBoard::scanSignals(const std::string& slotName, int lane, int notify) {
  // Each position advances the word numbers by eight: position 2 reads 33 for the input, 37 for
  // the output and 35 for the input timing.
  for (int i = 0; i < kPortsPerDevice; ++i) {
    for (int d = 0; d < kDevices; ++d) {
      const int port = kDevicePorts[d][i];
      uint32_t word = 0;
      readBoardStatusWord(lane, d, 8 * i + 17, word);
      updatePortSignalStatus(slotName, "in", port, word, notify);
      readBoardStatusWord(lane, d, 8 * i + 21, word);
      updatePortSignalStatus(slotName, "out", port, word, notify);
      readBoardStatusWord(lane, d, 8 * i + 19, word);
      updateInputTiming(slotName, port, word, notify);
    }
  }
}

bool ZorvixSDIBoard::muxPosition(int position, int& device, int& bit) {
  if (position < 0 || position > 17) return false;
  // Positions run against the device order: 0 to 5 are on device 2, 12 to 17 on device 0. Bits are
  // spaced eight per device with six used, so position 7 (out[9]) is device 1, bit 7 % 6 + 8 = 9.
  device = position > 11 ? 0 : position >= 6 ? 1 : 2;
  bit = position % 6 + 8 * device;
  return true;
}

bool ZorvixSDIBoard::isAudioMuxEnabled(int position) {
  int device;
  int bit;
  // An out-of-range position reads the same as a disabled mux.
  if (!muxPosition(position, device, bit)) return false;
  // muxBit takes the bit within the device, whereas setMuxBit takes the board-wide one, so the
  // device offset comes off again: bit 9 becomes bit 1 of device 1.
  return muxBit(device, bit - 8 * device);
}

void ZorvixSDIBoard::setAudioMux(int hardwareSlot, int position, bool enable) {
  int device;
  int bit;
  if (!muxPosition(position, device, bit)) return;
  logTagged("zmix", "MUX: slot=%d, port=%d -- dev=%d, inst=%d bit=%d en=%c\n", hardwareSlot, position, device,
            position % 6, bit, enable ? 'Y' : 'N');
  setMuxBit(bit, enable);
}

int ZorvixSDIBoard::GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) {
  return sdiXptIndex(port, slotCount, valid);
}

int ZorvixSDIBoard::getFclInputIndex(const PortAddress& port, int lane) { return fclInputIndex(port, lane); }

int ZorvixSDIBoard::GetFCLIdx(int lane, int headIndex) {
  const int index = fclHeadIndex(lane, headIndex);
  std::printf("%s::GetFCLIdx(lane=%d, headIdx=%d) -> return %d\n", className_, lane, headIndex, index);
  return index;
}

int ZorvixSDIBoard::getAudioBase(const PortAddress& port) { return audioBase(port); }

// Only queues the request under this board's slot number; the register changes when
// updateSDICableDrivers runs. The head outputs play no part here.
void ZorvixSDIBoard::setCableDriverMute(const std::set<std::string>& /*headOutputs*/, int input, int output,
                                        int cableDriverWord, bool isMultiviewerOutput, const std::string& port) {
  cableDrivers_.request(getSlotNumber(), input, output, cableDriverWord, isMultiviewerOutput, port);
}

void ZorvixSDIBoard::updateSDICableDrivers(int lane) {
  const auto& pending = cableDrivers_.pending();
  std::printf("updateSDICableDrivers: %d changes to apply\n", int(pending.size()));
  for (const auto& [cd, mute] : pending) {
    // Drivers are numbered with device 2 first, like the mux positions: cd 7 gives device 3 - 1 -
    // 1 = 1 and k = 1, hence mute bit 25.
    const int device = kDevices - cd / kPortsPerDevice - 1;
    const int k = cd % kPortsPerDevice;
    std::printf("%X: MUTE lane=%d cd=%d device=%d spi=%d spi_reg_data=%x val=%x\n", unsigned(cd), lane, cd, device,
                k, unsigned((k << 16) + 33), unsigned((mute & 1) | 0x80));
    uint32_t word = 0;
    // Without the register's current value the write would change the other drivers.
    if (!readWords(lane, device, 22, 1, &word, 1)) continue;
    const uint32_t bit = 1u << (24 + k);
    writeWord(lane, device, 22, 1, mute ? word | bit : word & ~bit);
  }
  // Emptied after the loop because the loop is walking these entries; any left in place would be
  // applied again on the next call.
  cableDrivers_.clear();
  std::fflush(stdout);
}

// Adds the array empty, under the name the board kind supplies; a null object is left alone.
void ZorvixSDIBoard::addPortStatusJSON(int /*flag*/, cJSON* json) {
  if (json) cJSON_AddArrayToObject(json, statusArray_);
}

int ZorvixSDIBoard::applyPortStatusJSON(const cJSON* /*json*/) { return -1; }

}  // namespace zorvix::boards
