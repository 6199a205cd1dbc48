/*
 * Turns port addresses into crosspoint, audio and device indices by plain arithmetic, and keeps
 * mux and cable driver state in public fields. setAudioMux() and setCableDriverMute() change only
 * those fields; flushAudioMux() and updateSDICableDrivers() later send what has changed over the
 * link. The mux bits are also stored in the SRAM, from which loadAudioMuxFromSRAM() takes them
 * back. With a null link no register is touched, but the fields still change.
 */
#pragma once
// A copper (HD-BNC) I/O board as the frame reaches it, for tests and the
// benchmark: three devices of six ports, three multiviewer heads, the
// board's crosspoint and audio index arithmetic, its mux bits (written to
// block (port + 110) x 2 and the slot's "audio_mux" word) and its cable
// drivers (bit 24 + k of block 22 register 1).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "zorvixrouter/frame/FrameBoard.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::frame::testing {

class StandInBoard : public FrameBoard {
 public:
  StandInBoard(const BoardPlace& place, int type, router::ZorvixQSLIDirect* link)
      : place_(place), type_(type), link_(link) {}

  const std::string& getSlotName() const override { return place_.slotName; }
  int getBoardType() const override { return type_; }
  std::string getBoardTypeName() const override {
    return type_ == kKelpa ? "MXVR" : type_ == kSFP ? "sfp-io" : "hdbnc-io";
  }
  uint32_t getRevision() const override { return place_.revision; }
  int getHeadCount() const override { return 3; }
  int getDeviceCount() const override { return type_ == kKelpa ? 1 : 3; }
  int getAuxAMuxPosition() const override { return 17; }
  int getAuxBMuxPosition() const override { return 16; }
  bool isReady() const override { return ready; }

  // Expects slots and ports counted from 1. The ports of all slots come first, then two AUX
  // entries per slot: slot 2 port 1 is 16, and with nine slots the AUXB port of slot 9 is 16 x 9 +
  // 2 x 8 + 1 = 161.
  int GetSDIXptIO(const boards::PortAddress& port, int slotCount, bool& valid) override {
    valid = true;
    const int s = port.slot;
    if (!std::strcmp(port.type, "out") || !std::strcmp(port.type, "in")) return 16 * (s - 1) + port.index - 1;
    if (!std::strncmp(port.type, "AUXA-", 5)) return 16 * slotCount + 2 * (s - 1);
    if (!std::strncmp(port.type, "AUXB-", 5)) return 16 * slotCount + 2 * (s - 1) + 1;
    valid = false;
    return -1;
  }
  int getAudioBase(const boards::PortAddress& port) override {
    // Ports run downward in steps of 16 channels: port 1 starts at 240 and port 16 at 0. AUXB then
    // takes 256 to 319 and AUXA 320 to 383.
    if (!std::strcmp(port.type, "out") || !std::strcmp(port.type, "in")) return 256 - 16 * port.index;
    if (!std::strncmp(port.type, "AUXA-", 5)) return 320;
    if (!std::strncmp(port.type, "AUXB-", 5)) return 256;
    return -1;
  }
  // Device 0: in[4]..in[1], AUXB-in[1], AUXA-in[1]; device 1 in[10]..in[5]; device 2 in[16]..in[11].
  int getInputPortDevice(const std::string& name) override {
    int n = 0;
    if (name == "AUXA-in[1]" || name == "AUXB-in[1]") return 0;
    if (std::sscanf(name.c_str(), "in[%d]", &n) != 1 || n < 1 || n > 16) return -1;
    return n <= 4 ? 0 : n <= 10 ? 1 : 2;
  }
  int getInputPortIndex(const std::string& name) override {
    int n = 0;
    if (name == "AUXB-in[1]") return 4;
    if (name == "AUXA-in[1]") return 5;
    if (std::sscanf(name.c_str(), "in[%d]", &n) != 1 || n < 1 || n > 16) return -1;
    // Counts down within the device: in[4] is 0 and in[1] is 3, which leaves 4 and 5 of device 0
    // to the AUX inputs.
    return n <= 4 ? 4 - n : n <= 10 ? 10 - n : 16 - n;
  }

  static int muxDevice(int p) { return p > 11 ? 0 : p >= 6 ? 1 : 2; }
  // Each device has a byte of which six bits are used: position 17 is bit 5, position 6 is bit 8
  // and position 0 is bit 16.
  static int muxBit(int p) { return p % 6 + 8 * muxDevice(p); }
  bool isAudioMuxEnabled(int position) override { return muxBits >> muxBit(position) & 1u; }
  void setAudioMux(int, int position, bool enable) override {
    const uint32_t bit = 1u << muxBit(position);
    muxBits = enable ? muxBits | bit : muxBits & ~bit;
    muxDirty |= bit;
  }
  void applyAudioMux(int lane) override {
    // Writes the enabled value 16 to every port, whatever muxBits holds, and leaves muxBits and
    // muxDirty as they are.
    for (int device = 0; device < getDeviceCount() && link_; ++device)
      for (int port = 0; port < 6; ++port) link_->qsliSet(uint8_t(lane), uint8_t(device), uint16_t((port + 110) * 2), 0, 16);
  }
  void flushAudioMux(int lane, router::ZorvixSRAMInterface* sram) override {
    for (int bit = 0; bit < 24 && link_; ++bit) {
      if (!(muxDirty >> bit & 1u)) continue;
      // Undoes muxBit(): bit 13 is device 1, port 5, so block (5 + 110) x 2 = 230.
      link_->qsliSet(uint8_t(lane), uint8_t(bit / 8), uint16_t((bit % 8 + 110) * 2), 0, (muxBits >> bit & 1u) ? 16 : 0);
    }
    muxDirty = 0;
    if (sram) sram->setWord("audio_mux", uint32_t(place_.slot - 1), muxBits);
  }
  void loadAudioMuxFromSRAM(router::ZorvixSRAMInterface* sram) override {
    if (!sram) return;
    muxBits = sram->getWord("audio_mux", uint32_t(place_.slot - 1));
    // The hardware may differ from the stored bits after a restart, so all 24 are marked for the
    // next flush.
    muxDirty = 0xFFFFFF;
  }

  void setCableDriverMute(const HeadOutputs&, int input, int, uint32_t cableDriverWord, bool isMultiviewerOutput,
                          const std::string&) override {
    // The low byte of the word is the cable driver's number.
    const int cd = int(cableDriverWord & 0xFF);
    if (input == ZorvixFrame::kDisconnect) {
      pending[cd] = isMultiviewerOutput ? 0 : 1;
      muted[cd] = isMultiviewerOutput ? 0 : 1;
    } else if (muted[cd] == 1) {
      // Unmutes only a driver that an earlier disconnect muted, so a take from one input to
      // another queues nothing.
      pending[cd] = 0;
      muted[cd] = 0;
    }
  }
  void updateSDICableDrivers(int lane) override {
    for (const auto& [cd, mute] : pending) {
      // Drivers are numbered from the last device down: with three devices, driver 13 is device 0,
      // bit 25, and driver 0 is device 2, bit 24.
      const int device = getDeviceCount() - cd / 6 - 1;
      const int k = cd % 6;
      uint32_t word = 0;
      // The register is read first so that its other bits are written back unchanged; if the read
      // fails, nothing is written.
      if (!link_ || device < 0 || link_->qsliGet(uint8_t(lane), uint8_t(device), 22, 1, &word, 1) != 0) continue;
      word = mute ? word | 1u << (24 + k) : word & ~(1u << (24 + k));
      link_->qsliSet(uint8_t(lane), uint8_t(device), 22, 1, word);
    }
    pending.clear();
  }
  void startPolling() override { ++pollStarts; }

  uint32_t muxBits = 0;
  uint32_t muxDirty = 0;
  // Cable driver number to the state still to be sent: 1 mutes, 0 unmutes.
  std::map<int, int> pending;
  // Last requested state by driver number; unlike pending it outlives the update.
  std::map<int, int> muted;
  bool ready = true;
  int pollStarts = 0;

 private:
  BoardPlace place_;
  int type_;
  router::ZorvixQSLIDirect* link_;
};

// Discovery's factory for the three SDI boards.
inline BoardFactory standInBoards(router::ZorvixQSLIDirect* link) {
  // The link pointer is captured as it is, so the link must outlive the factory and its boards.
  return [link](uint32_t id, const BoardPlace& place) -> std::unique_ptr<FrameBoard> {
    switch (id) {
      case ZorvixFrame::kIdHDIO: return std::make_unique<StandInBoard>(place, kHDIO, link);
      case ZorvixFrame::kIdSFP: return std::make_unique<StandInBoard>(place, kSFP, link);
      case ZorvixFrame::kIdKelpa: return std::make_unique<StandInBoard>(place, kKelpa, link);
      default: return nullptr;
    }
  };
}

}  // namespace zorvix::frame::testing
