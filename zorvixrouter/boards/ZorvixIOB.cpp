/*
 * Holds the shared groundwork of the I/O boards: the port name maps, the audio mux bits and the
 * guarded access to link and bus. Names are added one at a time with addInputName and
 * addOutputName, and the lookups then answer from those maps. Mux changes are collected in memory
 * together with a mask of touched bits, so that a later flush can tell what to write. Register
 * access goes through readWords and writeWord, which refuse a missing link or a negative address
 * part.
 */
#include "zorvixrouter/boards/ZorvixIOB.h"

#include <thread>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::boards {

// The service pointers are copied and not owned, so what they point to must outlive the board.
ZorvixIOB::ZorvixIOB(const IOBoardRecord& record, const BoardServices& services, const IOBSettings& settings)
    : description_(services.description),
      link_(services.link),
      bus_(services.bus),
      delays_(services.delays),
      settings_(settings),
      boardType_(record.boardType),
      slotName_(record.slotName),
      typeName_(record.typeName),
      slot_(record.slot),
      lane_(record.lane),
      revision_(record.revision),
      deviceCount_(record.deviceCount),
      headCount_(record.headCount),
      portsPerDevice_(record.portsPerDevice),
      listedOutputs_(record.listedOutputs),
      auxAMuxPosition_(record.auxAMuxPosition),
      auxBMuxPosition_(record.auxBMuxPosition),
      devicePorts_(record.devicePorts),
      mPortNameFPGAAddrMap(record.portAddresses) {}

ZorvixIOB::~ZorvixIOB() = default;

// ---- port maps -------------------------------------------------------------

namespace {

int lookup(const std::map<std::string, int>& map, const std::string& name) {
  const auto it = map.find(name);
  return it == map.end() ? -1 : it->second;
}

// Sizes are compared only after the negative check, since a negative int cast to size_t would
// become a huge number.
std::string nameAt(const std::vector<std::vector<std::string>>& names, int device, int index) {
  if (device < 0 || index < 0 || size_t(device) >= names.size()) return {};
  const auto& list = names[size_t(device)];
  return size_t(index) < list.size() ? list[size_t(index)] : std::string();
}

}  // namespace

void ZorvixIOB::addInputName(int device, const std::string& name) {
  if (device < 0) return;
  // Adding a name for device 2 first also creates empty lists for devices 0 and 1.
  if (inputNames_.size() <= size_t(device)) inputNames_.resize(size_t(device) + 1);
  // The index is the list size before the append, so it counts from 0 within each device. The
  // order of the calls therefore decides the indexes. A name added twice keeps both list entries,
  // but the maps point to the later one.
  inputIndex_[name] = int(inputNames_[size_t(device)].size());
  inputDevice_[name] = device;
  inputNames_[size_t(device)].push_back(name);
}

void ZorvixIOB::addOutputName(int device, const std::string& name) {
  if (device < 0) return;
  if (outputNames_.size() <= size_t(device)) outputNames_.resize(size_t(device) + 1);
  outputIndex_[name] = int(outputNames_[size_t(device)].size());
  outputDevice_[name] = device;
  outputNames_[size_t(device)].push_back(name);
}

int ZorvixIOB::getOutputPortIndex(const std::string& name) const { return lookup(outputIndex_, name); }
int ZorvixIOB::getOutputPortDevice(const std::string& name) const { return lookup(outputDevice_, name); }
int ZorvixIOB::getInputPortIndex(const std::string& name) const { return lookup(inputIndex_, name); }
int ZorvixIOB::getInputPortDevice(const std::string& name) const { return lookup(inputDevice_, name); }

std::string ZorvixIOB::getOutputPortName(int device, int index) const { return nameAt(outputNames_, device, index); }
std::string ZorvixIOB::getInputPortName(int device, int index) const { return nameAt(inputNames_, device, index); }

int ZorvixIOB::getInputPortCount(int device) const {
  if (device < 0 || size_t(device) >= inputNames_.size()) return 0;
  return int(inputNames_[size_t(device)].size());
}

bool ZorvixIOB::getPortFPGAAddress(const std::string& name, int& device, int& index) const {
  const auto it = mPortNameFPGAAddrMap.find(name);
  if (it == mPortNameFPGAAddrMap.end()) {
    logTagged("msg", "Tried to access invalid entry%sin mPortNameFPGAAddrMap. This is probably a bug.",
              name.c_str());
    return false;
  }
  // The device sits in the high 16 bits and the register index in the low 16: 0x00020005 is device
  // 2, index 5.
  device = int(it->second >> 16);
  index = int(it->second & 0xFFFF);
  return true;
}

void ZorvixIOB::setNotifyCallback(NotifyFunction function) { notify_ = std::move(function); }

void ZorvixIOB::relayNotification(int value) {
  logTagged("msg", "sending callback up to Frame, up to ZorvixManager");
  if (notify_) notify_(value);
}

bool ZorvixIOB::isSDOrNoSignal(const std::string& formatName) {
  static const char* const kNames[] = {"No Signal", "480i 59.94", "480i 60", "480p 59.94",
                                       "576i",      "576i 50",    "576p 50"};
  for (const char* name : kNames) {
    if (formatName == name) return true;
  }
  return false;
}

std::string ZorvixIOB::portName(const std::string& typeName, int portNumber) {
  // Numbers 17 and 18 stand for the AUX card ports, each with index 1: "in" with 17 gives
  // "AUXA-in[1]", with 5 "in[5]".
  if (portNumber == 17) return "AUXA-" + typeName + "[1]";
  if (portNumber == 18) return "AUXB-" + typeName + "[1]";
  return typeName + "[" + std::to_string(portNumber) + "]";
}

bool ZorvixIOB::muxBit(int device, int port) const {
  // Each device takes 8 bits, so device 1, port 3 is bit 11. The range check matters because
  // shifting a 32-bit value by 32 or more is undefined.
  const int bit = device * 8 + port;
  if (bit < 0 || bit >= 32) return false;
  return (muxBits_ >> bit & 1u) != 0;
}

void ZorvixIOB::setMuxBit(int bit, bool enable) {
  if (bit < 0 || bit >= 32) return;
  const uint32_t mask = 1u << bit;
  if (enable) {
    muxBits_ |= mask;
  } else {
    muxBits_ &= ~mask;
  }
  // The bit is marked even when its value stays the same, so setting it again forces a rewrite at
  // the next flush. The mark stays until audioMuxWritten clears the mask.
  muxChangedMask_ |= mask;
}

// ---- link ------------------------------------------------------------------

bool ZorvixIOB::readWords(int lane, int device, int block, int reg, uint32_t* out, uint32_t count, int attempts) {
  // Negative numbers are refused before the casts below, which would turn lane -1 into 255.
  if (!link_ || lane < 0 || device < 0 || block < 0 || reg < 0) return false;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The pause falls between attempts only: 10 failing attempts at the default 1000 microseconds
    // wait at least 9 ms in the calling thread.
    if (attempt > 0 && settings_.readPause.count() > 0) std::this_thread::sleep_for(settings_.readPause);
    if (link_->qsliGet(uint8_t(lane), uint8_t(device), uint16_t(block), uint32_t(reg), out, count) == 0) return true;
  }
  return false;
}

void ZorvixIOB::writeWord(int lane, int device, int block, int reg, uint32_t value) {
  if (!link_ || lane < 0 || device < 0 || block < 0 || reg < 0) return;
  // Sent once, without the retries of readWords, and the caller gets no result.
  link_->qsliSet(uint8_t(lane), uint8_t(device), uint16_t(block), uint32_t(reg), value);
}

void ZorvixIOB::notify(CJSONPtr body) {
  // The body is moved to the bus; without a bus it is simply dropped.
  if (bus_ && body) bus_->sendDeviceParam(std::move(body));
}

int ZorvixIOB::slotIndexOf(const std::string& slotName) const {
  // Without a description the answer is 0, the number of the virtual slot.
  return description_ ? description_->getSlotIndex(slotName) : 0;
}

}  // namespace zorvix::boards
