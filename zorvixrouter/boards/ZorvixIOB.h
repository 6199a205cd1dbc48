#pragma once
// The base of the I/O boards in the frame's slots. One object stands for one
// board on one link lane: it knows the board's devices (FPGAs 0 to 2), the
// ports each carries and their names, and it reads the board's status
// registers into the device description (announcing what changed on the bus)
// and writes the description's settings into the board's registers.
//
// Subclasses fill the name maps in their constructors and give the
// board-specific scans and index arithmetic. The base has no lock: the link
// access object serialises the link, the description guards its own data.
//
// Lookups by name never add entries: an unknown port gets -1 (or "", 0,
// false) and no register is written for it.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "common/qsli/QSLIFrontend.h"
#include "zorvixrouter/boards/BoardServices.h"
#include "zorvixrouter/boards/IOBoardRecord.h"
#include "zorvixrouter/boards/PortAddress.h"

namespace zorvix::router {
class ZorvixQSLIDirect;
class ZorvixSRAMInterface;
}  // namespace zorvix::router

namespace zorvix::boards {

struct NetAddress;
struct PTPInfo;
class ZorvixIOStream;

// Waits of the board code; tests shorten them.
struct IOBSettings {
  int readAttempts = 10;                               // link reads per status word
  std::chrono::microseconds readPause{1000};           // between those attempts
  std::chrono::microseconds lineSyncSettle{165000};    // before a line-sync difference is read
  std::chrono::microseconds lineSyncRetryPause{500};   // between its two attempts
};

// The four pointers a board keeps; none is owned. The description is
// required. Null link: reads fail and nothing is written; null writer: audio
// delays are not re-applied; null sink: nothing is announced.
struct BoardServices {
  BoardDescription* description = nullptr;
  router::ZorvixQSLIDirect* link = nullptr;
  DeviceParamSink* bus = nullptr;
  AudioDelayWriter* delays = nullptr;
};

// One setting change of the description: slot, port, key and value.
struct DescriptionChange {
  std::string slot;
  std::string port;
  std::string key;
  int value = 0;
};

class ZorvixIOB {
 public:
  enum BoardType { kHDBNC = 1, kIP = 2, kKelpa = 3, kSFP = 4 };
  enum StreamType { kSender = 1, kReceiver = 2 };

  ZorvixIOB(const IOBoardRecord& record, const BoardServices& services, const IOBSettings& settings = {});
  virtual ~ZorvixIOB();
  ZorvixIOB(const ZorvixIOB&) = delete;
  ZorvixIOB& operator=(const ZorvixIOB&) = delete;

  // ---- virtual operations ------------------------------------------------
  // Writes the line-sync control word of output `index` of `device`.
  virtual void applyLineSync(const std::string& slotName, int lane, int device, int index);
  virtual void scanSignalMedic(const std::string& slotName, int lane, int notify) = 0;
  virtual void scanAudio(const std::string& slotName, int lane, int notify) = 0;
  virtual void scanSignals(const std::string& slotName, int lane, int notify) = 0;
  virtual bool isAudioMuxEnabled(int position) = 0;
  virtual void setAudioMux(int hardwareSlot, int position, bool enable) = 0;
  // The logical SDI crosspoint index of a port; `valid` false and -1 when none.
  virtual int GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) = 0;
  // The multiviewer input of an input port: 0 for "disconnect", -1 unknown.
  virtual int getFclInputIndex(const PortAddress& port, int lane) = 0;
  virtual int GetFCLIdx(int lane, int headIndex) = 0;
  // The first audio index of the port within its lane's 384; -1 unknown.
  virtual int getAudioBase(const PortAddress& port) = 0;
  virtual bool isStreamBoard() const { return false; }
  virtual void updateSDICableDrivers(int /*lane*/) {}
  virtual void setCableDriverMute(const std::set<std::string>& /*headOutputs*/, int /*input*/, int /*output*/,
                                  int /*cableDriverWord*/, bool /*isMultiviewerOutput*/,
                                  const std::string& /*port*/) {}
  // IP boards: a copy of a port's settings (false for an unknown port), so
  // that nothing is read after the board's lock is released.
  virtual bool getPortNetAddress(const std::string& /*portName*/, NetAddress& /*out*/) { return false; }
  virtual bool setPortNetAddress(const std::string& /*portName*/, const NetAddress& /*address*/) { return false; }
  virtual bool getPortPTP(const std::string& /*portName*/, PTPInfo& /*out*/) { return false; }
  virtual bool setPortPTP(const std::string& /*portName*/, const PTPInfo& /*settings*/) { return false; }
  // A settings object chosen by its "cmdtype"; nonzero when carried out.
  virtual int executeCommand(const cJSON* /*settings*/) { return 0; }
  // One stream item of a port's "senders" or "receivers" SET (`items` the
  // whole list); results are written back into the item.
  virtual int executeCommand(const std::string& /*portName*/, cJSON* /*item*/, const cJSON* /*items*/) { return 0; }
  virtual int reboot(bool /*hardReset*/) { return 0; }
  virtual void startPolling() {}
  // NMOS: an IP board adds its units to the configuration's "units" and,
  // for the first IP board, its ports to the chassis.
  virtual bool addNmosUnit(cJSON* /*config*/) { return false; }
  virtual bool addNmosPorts(cJSON* /*chassis*/) { return false; }
  virtual bool setActiveNMOSBoardUnit(const cJSON* /*config*/) { return false; }
  virtual bool nmosAddNewUnit(const cJSON* /*unit*/) { return false; }
  virtual void clearBusyFlags() {}
  virtual bool isReady() { return true; }
  virtual bool getPendingNmosUnit(cJSON* /*json*/) { return false; }
  // kind "pluffnet" (network settings) or "pluffportptp" (PTP intervals).
  virtual void collectPortSettings(const std::string& /*kind*/, cJSON* /*array*/) {}
  virtual int loadPortSetting(const std::string& /*kind*/, const std::string& /*portName*/, const cJSON* /*json*/) {
    return -1;
  }
  virtual void addPortStatusJSON(int flag, cJSON* json) = 0;
  virtual int applyPortStatusJSON(const cJSON* json) = 0;
  virtual int getStreamCount(const std::string& /*portName*/, int /*type*/) { return 0; }
  virtual ZorvixIOStream* getStream(const std::string& /*portName*/, int /*type*/, int /*index*/) { return nullptr; }
  virtual int addStream(const std::string& /*portName*/, int /*type*/, ZorvixIOStream* /*stream*/) { return -1; }
  virtual bool deleteStream(const std::string& /*portName*/, int /*type*/, int /*index*/) { return false; }
  virtual bool updateStream(const std::string& /*portName*/, int /*type*/, int /*index*/,
                            ZorvixIOStream* /*stream*/) {
    return false;
  }
  virtual bool deleteStreamByPortId(const std::string& /*portName*/, int /*type*/, const std::string& /*portId*/) {
    return false;
  }
  virtual bool updateStreamByPortId(const std::string& /*portName*/, int /*type*/, const std::string& /*portId*/,
                                    ZorvixIOStream* /*stream*/) {
    return false;
  }
  virtual int mapPortIndex(int index) { return index; }
  // The per-channel audio state of one port (port numbers 17 and 18 are the
  // AUXA and AUXB card ports); present/signal are channel masks.
  virtual void updateAudioStatus(const std::string& slotName, const std::string& typeName, int portNumber,
                                 const uint32_t present[2], const uint32_t signal[2], int notify);

  // ---- accessors ---------------------------------------------------------
  const std::string& getSlotName() const { return slotName_; }
  int getBoardType() const { return boardType_; }
  uint32_t getRevision() const { return revision_; }
  const std::string& getBoardTypeName() const { return typeName_; }
  uint32_t getHeadCount() const { return headCount_; }
  int getPortsPerDevice() const { return portsPerDevice_; }
  int getAuxAMuxPosition() const { return auxAMuxPosition_; }
  int getAuxBMuxPosition() const { return auxBMuxPosition_; }
  int getSlotNumber() const { return slot_; }
  int getLane() const { return lane_; }
  int getDeviceCount() const { return deviceCount_; }

  // ---- port maps ---------------------------------------------------------
  // -1 for a name the board does not have.
  int getOutputPortIndex(const std::string& name) const;
  int getOutputPortDevice(const std::string& name) const;
  int getInputPortIndex(const std::string& name) const;
  int getInputPortDevice(const std::string& name) const;
  // "" out of range.
  std::string getOutputPortName(int device, int index) const;
  std::string getInputPortName(int device, int index) const;
  int getInputPortCount(int device) const;
  // Device and register index of an output from the address map; false,
  // with the outputs untouched and a log line, for a name not in it.
  bool getPortFPGAAddress(const std::string& name, int& device, int& index) const;

  using NotifyFunction = std::function<void(int)>;
  void setNotifyCallback(NotifyFunction function);
  void relayNotification(int value);

  static bool isSDOrNoSignal(const std::string& formatName);

  // ---- status updates ----------------------------------------------------
  // Reads an audio status block (6 words at register 0). False when the read failed (masks 0).
  bool readAudioStatus(int lane, int device, int block, int portNumber, uint32_t present[2], uint32_t signal[2]);
  // Four words at register 4: first = words 0, 1; second = words 2, 3.
  bool readAudioStatusWords(int lane, int device, int block, uint32_t first[2], uint32_t second[2]);
  // Presence in bit 0, format in bits 16-31.
  void updatePortSignalStatus(const std::string& slotName, const std::string& typeName, int portNumber,
                              uint32_t word, int notify);
  // Presence in bit 8, format in the low byte (Kelpa).
  void updateVideoStatus(const std::string& slotName, const std::string& typeName, int portNumber, uint32_t word,
                         int notify);
  // The input's timing against the reference, from its offset word.
  void updateInputTiming(const std::string& slotName, int portNumber, uint32_t word, int notify);
  void updateSignalMedic(const std::string& slotName, const std::string& typeName, int device, uint32_t word,
                         int notify);
  // Register 12 of a status block; 0 when it cannot be read.
  uint32_t readPortStatusWord(int lane, int device, int block);
  bool readBoardStatusWord(int lane, int device, int reg, uint32_t& word);
  // One word per port from block 49.
  bool readOutputStatusWords(int lane, int device, int reg, std::vector<uint32_t>& words);
  void scanLineSyncLock(int notify, const std::string& slotName, int lane);
  // The line-sync time difference of a port in 1000s of counts; 0 when unsettled.
  int readLineSyncTimeDiff(int lane, int port, const std::string& portName);
  int getLineSyncTimeDiff(int port, const std::string& portName);
  int readFpgaTemperature(int lane, bool& failed, int deviceCount);
  int getTemperature(int lane);
  void readDeviceRevisions(int lane);
  void readFpgaVersions(int lane);
  bool versionsMatch(int value) const;
  const std::vector<int>& deviceRevisions() const { return deviceRevisions_; }
  const std::vector<int>& expectedVersions() const { return expectedVersions_; }
  const std::vector<int>& measuredVersions() const { return measuredVersions_; }

  // ---- setting writers ---------------------------------------------------
  void applyAllPortsLineSync(const std::string& slotName, int lane);
  void applyListedPortsLineSync(const std::string& slotName, int lane);
  void applyGearbox(const std::string& slotName, int lane);
  void applyTestPatterns();
  void applyPortTpg(const DescriptionChange& change);
  void applyPortTpgOption(const std::string& portName);
  void applyFramesyncLos(const std::string& slotName, int lane);
  void applyFramesyncDelay(const std::string& slotName, int lane);
  void applyAuxCardEnables(const std::string& slotName, int lane);
  void configureMadiAux(const std::string& slotName, int lane, bool initial);
  void setMadiAux(const std::string& slotName, int lane, bool enable);
  void enableAuxOutputBit(int lane, int n);
  void enableAllAuxOutputs(int lane);
  void setAllDevicesReference(int lane, uint32_t word);
  void applySlotReference(int lane, const DescriptionChange& change, uint32_t referenceBits);
  void enableAllDevices(int lane);
  void applyAudioMux(int lane);
  // The changed mux bits to the FPGAs and, unless `save` is false, their
  // "audio_mux" word (saveAudioMux then writes it).
  void flushAudioMux(int lane, router::ZorvixSRAMInterface& sram, bool save = true);
  // The first half of flushAudioMux, for a caller that sends the registers
  // in an exchange of its own: when bits changed, their "audio_mux" word
  // (unless `save` is false) and one write per mux register appended to
  // `writes`, its value kept in `values`. The bits stay changed until
  // audioMuxWritten.
  void appendAudioMuxWrites(int lane, router::ZorvixSRAMInterface& sram, bool save, std::deque<uint32_t>& values,
                            std::vector<qsliq::Frontend::Write>& writes);
  void audioMuxWritten() { muxChangedMask_ = 0; }
  void saveAudioMux(router::ZorvixSRAMInterface& sram) const;
  void loadAudioMuxFromSRAM(const router::ZorvixSRAMInterface& sram);
  void restoreAudioDelays();

  uint32_t muxBits() const { return muxBits_; }
  uint32_t muxChangedMask() const { return muxChangedMask_; }

 protected:
  // The description's name of port n of a type: "<type>[n]", with 17 and 18
  // the AUX card ports "AUXA-<type>[1]" and "AUXB-<type>[1]".
  static std::string portName(const std::string& typeName, int portNumber);

  void addInputName(int device, const std::string& name);
  void addOutputName(int device, const std::string& name);
  // The mux bit of device d, port j (bits from 32 on read as 0).
  bool muxBit(int device, int port) const;
  void setMuxBit(int bit, bool enable);

  // Link access with the board's retry rule; false when every attempt failed.
  bool readWords(int lane, int device, int block, int reg, uint32_t* out, uint32_t count, int attempts);
  bool readWords(int lane, int device, int block, int reg, uint32_t* out, uint32_t count) {
    return readWords(lane, device, block, reg, out, count, settings_.readAttempts);
  }
  void writeWord(int lane, int device, int block, int reg, uint32_t value);
  void notify(CJSONPtr body);
  int slotIndexOf(const std::string& slotName) const;
  void restorePortAudioDelays(const std::string& portName, int portIndex);

  virtual void buildInputPortMaps() = 0;
  virtual void buildOutputPortMaps() = 0;

  BoardDescription* description_;
  router::ZorvixQSLIDirect* link_;
  DeviceParamSink* bus_;
  AudioDelayWriter* delays_;
  IOBSettings settings_;

 private:
  int boardType_;
  std::string slotName_;
  std::string typeName_;
  int slot_;
  int lane_;
  uint32_t revision_;
  int deviceCount_;
  uint32_t headCount_;
  int portsPerDevice_;
  std::vector<int> listedOutputs_;
  int auxAMuxPosition_;
  int auxBMuxPosition_;
  std::array<std::vector<int>, 3> devicePorts_;
  std::map<std::string, uint32_t> mPortNameFPGAAddrMap;

  std::vector<int> deviceRevisions_;
  std::vector<int> expectedVersions_;
  std::vector<int> measuredVersions_;
  uint32_t muxChangedMask_ = 0;
  uint32_t muxBits_ = 0;

  std::vector<std::vector<std::string>> inputNames_;
  std::map<std::string, int> inputIndex_;
  std::map<std::string, int> inputDevice_;
  std::vector<std::vector<std::string>> outputNames_;
  std::map<std::string, int> outputIndex_;
  std::map<std::string, int> outputDevice_;

  NotifyFunction notify_;
};

}  // namespace zorvix::boards
