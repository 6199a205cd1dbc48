/*
 * Presents a single-device board of 18 ports to the shared ZorvixIOB code. A record of fixed board
 * facts goes to the base constructor, and the name maps are filled afterwards. Position i in those
 * maps, the output register index i and the status words of port i + 1 all belong to the same
 * connector, so the order given by nameAt must stay in step with the scan. Crosspoint, FCL and
 * audio base queries are passed on to shared index functions, and the audio scan and mux calls do
 * nothing.
 */
#include "zorvixrouter/boards/ZorvixKelpa.h"

#include <cstdio>

#include "zorvixrouter/boards/SdiPortIndexes.h"

namespace zorvix::boards {

namespace {

constexpr int kPorts = 18;

// Position i of the device's name maps: AUXA, AUXB, then ports 1 to 16.
std::string nameAt(const char* type, int position) {
  // Position 0 gives "AUXA-in[1]" for type "in", position 2 gives "in[1]" and position 17
  // "in[16]".
  if (position == 0) return std::string("AUXA-") + type + "[1]";
  if (position == 1) return std::string("AUXB-") + type + "[1]";
  return std::string(type) + "[" + std::to_string(position - 1) + "]";
}

IOBoardRecord kelpaRecord(int lane, int hardwareSlot, const std::string& slotName) {
  IOBoardRecord r;
  r.boardType = ZorvixIOB::kKelpa;
  r.slotName = slotName;
  r.typeName = "MXVR";
  r.slot = hardwareSlot;
  r.lane = lane;
  r.revision = ZorvixKelpa::kRevision;
  r.deviceCount = 1;
  r.headCount = 3;
  r.portsPerDevice = kPorts;
  r.listedOutputs = {3, 5};
  r.auxAMuxPosition = 17;
  r.auxBMuxPosition = 16;
  // Port numbers count from 1 but register indexes from 0: "out[1]" is position 2, so it has port
  // number 3 and address 2.
  for (int n = 1; n <= kPorts; ++n) r.devicePorts[0].push_back(n);
  // Each output at its own register index, as its line-sync word is.
  for (int i = 0; i < kPorts; ++i) r.portAddresses[nameAt("out", i)] = uint32_t(i);
  return r;
}

}  // namespace

ZorvixKelpa::ZorvixKelpa(int lane, int hardwareSlot, const std::string& slotName, uint32_t /*revision*/,
                         const BoardServices& services, const IOBSettings& settings)
    : ZorvixIOB(kelpaRecord(lane, hardwareSlot, slotName), services, settings) {
  // Called from this constructor because a virtual call made while the base is being constructed
  // would not reach the overrides of this class.
  buildInputPortMaps();
  buildOutputPortMaps();
}

void ZorvixKelpa::buildInputPortMaps() {
  for (int i = 0; i < kPorts; ++i) addInputName(0, nameAt("in", i));
}

void ZorvixKelpa::buildOutputPortMaps() {
  for (int i = 0; i < kPorts; ++i) addOutputName(0, nameAt("out", i));
}

void ZorvixKelpa::scanSignalMedic(const std::string& slotName, int /*lane*/, int notify) {
  // 17 equals kPorts - 1 and does not follow the constant by itself.
  updateSignalMedic(slotName, "out", 0, 17, notify);
  updateSignalMedic(slotName, "in", 0, 17, notify);
}

void ZorvixKelpa::scanAudio(const std::string& /*slotName*/, int /*lane*/, int /*notify*/) {}

void ZorvixKelpa::scanSignals(const std::string& slotName, int lane, int notify) {
  // The board's one device holds both the output (8i + 42) and the input
  // (8i + 46) status words.
  for (int i = 0; i < kPorts; ++i) {
    // For i = 2 the output word is 58 and the input word 62, both reported as port 3.
    uint32_t word = 0;
    readBoardStatusWord(lane, 0, 8 * i + 42, word);
    updateVideoStatus(slotName, "out", i + 1, word, notify);
    readBoardStatusWord(lane, 0, 8 * i + 46, word);
    updateVideoStatus(slotName, "in", i + 1, word, notify);
  }
}

bool ZorvixKelpa::isAudioMuxEnabled(int /*position*/) { return false; }

void ZorvixKelpa::setAudioMux(int /*hardwareSlot*/, int /*position*/, bool /*enable*/) {}

int ZorvixKelpa::GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) {
  return sdiXptIndex(port, slotCount, valid);
}

int ZorvixKelpa::getFclInputIndex(const PortAddress& port, int lane) { return fclInputIndex(port, lane); }

int ZorvixKelpa::GetFCLIdx(int lane, int headIndex) {
  const int index = fclHeadIndex(lane, headIndex);
  std::printf("ZorvixKelpa::GetFCLIdx(lane=%d, headIdx=%d) -> return %d\n", lane, headIndex, index);
  return index;
}

int ZorvixKelpa::getAudioBase(const PortAddress& port) { return audioBase(port); }

void ZorvixKelpa::setCableDriverMute(const std::set<std::string>& /*headOutputs*/, int input, int output,
                                     int cableDriverWord, bool isMultiviewerOutput, const std::string& port) {
  // The change is only queued, under this board's own slot number; headOutputs plays no part in
  // it.
  cableDrivers_.request(getSlotNumber(), input, output, cableDriverWord, isMultiviewerOutput, port);
}

void ZorvixKelpa::addPortStatusJSON(int /*flag*/, cJSON* json) {
  // The array is added empty, so a reader finds the member but no ports in it.
  if (json) cJSON_AddArrayToObject(json, "vp_port");
}

int ZorvixKelpa::applyPortStatusJSON(const cJSON* /*json*/) { return -1; }

}  // namespace zorvix::boards
