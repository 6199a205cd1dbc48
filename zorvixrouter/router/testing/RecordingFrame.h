#pragma once
// A frame model for the router device's tests and fuzz targets: it records
// every call as one line, in order, and answers as its settings say. An SDI
// take it accepts is recorded in its port status table, as the frame does.
//
//   "sdi <output> <- <input>"          "audio <output> <- <input> pt=<passthrough>"
//   "meter ..." / "layout ..."          "flushAudio force=<0|1>"
//   "updateSDI"                         "read <block>:<address>"
//   "updateSDI+read <block>:<address>"  (with lookWithTable; else as "updateSDI")
//   "write <block>:<address>=<value>"   "finish"
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zorvixrouter/router/IRouterFrame.h"

namespace zorvix::router::testing {

class RecordingFrame : public IRouterFrame {
 public:
  RecordingFrame() {
    for (int n = 1; n <= 4; ++n) slots.setSlot(n, "slot" + std::to_string(n));
  }

  const boards::SlotNameTable& slotNames() const override { return slots; }

  int sdiTake(const PortAddress& output, const PortAddress& input) override {
    calls.push_back(fmt::format("sdi {} <- {}", output.text, input.text));
    if (refusedOutputs.count(output.text) != 0) return 0;
    portStatus[output.text] = input.text;
    return 1;
  }
  bool audioTake(const PortAddress& output, const PortAddress& input, const std::string& passthrough) override {
    calls.push_back(fmt::format("audio {} <- {} pt={}", output.text, input.text, passthrough));
    return refusedOutputs.count(output.text) == 0;
  }
  bool meterTake(const PortAddress& output, const PortAddress& input) override {
    calls.push_back(fmt::format("meter {} <- {}", output.text, input.text));
    return multiviewer;
  }
  bool layoutTake(const PortAddress& output, const PortAddress& input) override {
    calls.push_back(fmt::format("layout {} <- {}", output.text, input.text));
    return multiviewer;
  }

  bool flushAudioXpt(bool force) override {
    calls.push_back(fmt::format("flushAudio force={}", force ? 1 : 0));
    return !failTableWrites;
  }
  bool updateSDIXpts(uint32_t& mask) override {
    calls.push_back("updateSDI");
    mask = laneMask;
    return !failTableWrites;
  }
  bool updateSDIXptsAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value, bool& read) override {
    if (!lookWithTable) return IRouterFrame::updateSDIXptsAndRead(mask, block, address, value, read);
    calls.push_back(fmt::format("updateSDI+read {}:{}", block, address));
    mask = laneMask;
    read = !failTableWrites && !failReads && nextRead(value);
    return !failTableWrites;
  }
  bool writeTriggerGoAndMux(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                            uint32_t goAddress, uint32_t go, bool& goTaken) override {
    calls.push_back("trigger with the mux");
    return IRouterFrame::writeTriggerGoAndMux(maskBlock, maskAddress, mask, goBlock, goAddress, go, goTaken);
  }
  void finishFlush() override { calls.push_back("finish"); }
  bool microBlazePresent() const override { return microBlaze; }

  bool readRegister(uint16_t block, uint32_t address, uint32_t& value) override {
    calls.push_back(fmt::format("read {}:{}", block, address));
    return !failReads && nextRead(value);
  }
  // The trigger word of the next read: busy for the first busyReads.
  bool nextRead(uint32_t& value) {
    ++reads;
    const bool busy = busyReads < 0 || reads <= busyReads;
    value = busy ? 0x80000000u : 0;
    return true;
  }
  bool writeRegister(uint16_t block, uint32_t address, uint32_t value) override {
    calls.push_back(fmt::format("write {}:{}={}", block, address, value));
    return failedWriteBlocks.count(block) == 0;
  }

  std::string getPortStatus(const std::string& output) const override {
    auto it = portStatus.find(output);
    return it == portStatus.end() ? std::string() : it->second;
  }
  void getFrameConfig(Frame& frame) override {
    Slot slot("slot1");
    slot.addPorts("in", "sdi", 2);
    slot.addPorts("out", "sdi", 2);
    frame.slots.push_back(slot);
  }
  MixerPools mixerPools() const override { return mixer; }
  std::vector<Layout> reloadLayouts() override { return layouts; }

  // Lines of `calls` starting with `prefix`.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
  }

  boards::SlotNameTable slots;
  std::vector<std::string> calls;
  std::set<std::string> refusedOutputs;  // output port texts whose takes fail
  bool multiviewer = false;
  bool microBlaze = false;
  bool failReads = false;
  bool lookWithTable = false;  // answers updateSDIXptsAndRead with its read
  bool failTableWrites = false;  // the link refuses the crosspoint tables
  int busyReads = 0;  // reads that see the trigger busy; -1: every read
  int reads = 0;
  std::set<uint16_t> failedWriteBlocks;
  uint32_t laneMask = 0xF;
  std::map<std::string, std::string> portStatus;
  MixerPools mixer;
  std::vector<Layout> layouts;
};

}  // namespace zorvix::router::testing
