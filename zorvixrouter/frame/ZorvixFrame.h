#pragma once
// zorvixrouter's model of the frame: the logical SDI crosspoint with its
// triggers, the audio crosspoint, their copies in the battery-backed SRAM,
// the slot and lane tables of the frame variant, the boards found in the
// slots, and the routing and embedded-audio state of every output.
//
// A take (handleSDIXptSwitch, handleAudioSwitch) changes the tables, their
// SRAM words and the port-source map and sends nothing; the device manager's
// flush then writes the audio table, the SDI table (whose trigger mask it
// arms), the mux bits and the cable drivers, in that order. The frame has no
// lock of its own beyond its string maps: tables change on the manager's
// bus thread and at start-up, while the scanners only read them.
//
// Disconnect: in the public calls the logical input 255 disconnects an
// output, as does kUnrouted. On a frame with more than 255 inputs (FR12)
// input 255 is a real input and only kUnrouted (or a "disconnect" port)
// disconnects. Hardware input codes keep to bits 0-11 of a word.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/router/Frame.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/boards/SlotNameTable.h"
#include "zorvixrouter/boards/ZorvixIOB.h"
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"
#include "zorvixrouter/frame/FrameDeviceInfo.h"
#include "zorvixrouter/frame/FrameMixer.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::frame {

// What the device manager hands the frame; any pointer may be null where a
// test does without it (the operations that need it then do nothing).
// The device manager's multiviewer head outputs, by "%s.%s[%d]" (slot name,
// port type, port number): a take on one of them belongs to the head.
using HeadOutputs = std::set<std::string>;

struct FrameParts {
  FrameDeviceInfo* description = nullptr;
  router::ZorvixFrameControlInterface* frameControl = nullptr;
  router::ZorvixSRAMInterface* sram = nullptr;
  router::ZorvixQSLIDirect* link = nullptr;
  std::shared_ptr<FrameMixer> mixer;
};

struct FrameSettings {
  int readyAttempts = 24;                          // start-up waits for the boards
  std::chrono::milliseconds readyPause{5000};
  std::chrono::milliseconds nmosRetryPause{10000};  // after a failed NMOS configuration
  std::chrono::milliseconds nmosPollPeriod{10000};
  int linkReadAttempts = 10;                       // identification and status reads
  std::chrono::milliseconds linkRetryPause{1};
};

// Where discovery found a board.
struct BoardPlace {
  int lane = 0;
  int slot = 0;
  std::string slotName;
  uint32_t revision = 0;  // low 16 bits of the identification word
  int ipBoardIndex = 0;   // an IP board's place on the board network
};
// Makes the board object for an identification (bits 16-31 of the word);
// null when this build has no class for it.
using BoardFactory = std::function<std::unique_ptr<boards::ZorvixIOB>(uint32_t boardId, const BoardPlace& place)>;

class ZorvixFrame {
 public:
  static constexpr uint16_t kDisconnect = 255;
  static constexpr uint16_t kUnrouted = 0xFFFF;
  static constexpr uint32_t kAudioShadowWords = 18560;
  static constexpr uint32_t kAudioUnrouted = 0xFFFF0000;
  static constexpr uint16_t kAudioXptBlock = 309;
  static constexpr uint16_t kSdiXptBlock = 150;

  static constexpr uint32_t kIdHDIO = 0x10B1;
  static constexpr uint32_t kIdIP = 0x60A7;
  static constexpr uint32_t kIdKelpa = 0xED01;
  static constexpr uint32_t kIdSFP = 0x5F91;

  ZorvixFrame(FrameParts parts, FrameSettings settings = {});
  virtual ~ZorvixFrame();
  ZorvixFrame(const ZorvixFrame&) = delete;
  ZorvixFrame& operator=(const ZorvixFrame&) = delete;

  // ---- variant operations -------------------------------------------------
  // Sizes, tables and slot/lane numbering; false (nothing set) for a frame id
  // the class does not serve.
  virtual bool init() = 0;
  // A word of lane 0, device 0 read in the same link exchange as the SDI
  // table, right after it; `read` false when it was not (the caller reads it
  // on its own).
  struct RegisterLook {
    uint16_t block = 0;
    uint32_t address = 0;
    uint32_t value = 0;
    bool read = false;
  };
  // Sends the SDI table to link block 150; false when the link did not take
  // every word. `mask` gets the trigger mask the table uses; `look`, when
  // given, is read with the table.
  virtual bool writeSDIXpts(uint32_t& mask, RegisterLook* look = nullptr);
  // The forced audio table, then the SDI table (writeSDIXpts), with `look`
  // read behind them, in one exchange with the link. False when either table
  // was not taken: the caller flushes both again.
  virtual bool writeTables(uint32_t& mask, RegisterLook* look);
  // The same when only the trigger mask matters.
  uint32_t updateSDIXpts() {
    uint32_t mask = 0;
    writeSDIXpts(mask);
    return mask;
  }
  virtual int initXpt2Hardware() { return 0; }
  virtual int isXpt2BoardPresent() { return 0; }
  virtual void loadXpt2FromSRAM() {}
  virtual void addXpt2SRAMBlock() {}
  virtual void resetXpt2() {}
  virtual void applyBoardReferences() {}
  virtual void setXpt2(bool /*isFlexInput*/, int /*output*/, int /*input*/) {}
  virtual void setCableDriverMute(const HeadOutputs& /*headOutputs*/, int /*input*/, int /*output*/,
                                  uint32_t /*cableDriverWord*/, bool /*isMultiviewerOutput*/,
                                  const boards::PortAddress& /*outPort*/) {}
  virtual uint32_t updateXpt2() { return 0; }
  virtual void dumpXpt2Status(std::string& /*text*/) {}
  virtual void enableBoardDevices();
  virtual void startupThread();
  int getMaxSlotNumber() const { return variant_ ? variant_->maxSlotNumber : 0; }
  // Fills the description's slot and fan name tables.
  void buildSlotTables(std::map<int, std::string>& indexToName, std::map<std::string, int>& nameToIndex,
                       std::map<int, std::string>& numberToName, std::map<std::string, int>& nameToNumber,
                       std::map<int, std::string>& fanNames) const;
  const router::FrameVariant* variant() const { return variant_; }

  // ---- tables -------------------------------------------------------------
  int getLaneForSlot(int slot) const;  // -1 without a lane
  bool hasLaneForSlot(int slot) const { return getLaneForSlot(slot) >= 0; }
  int getSlotForLane(int lane) const;  // 0 for an unknown lane
  boards::ZorvixIOB* getBoard(int slot) const;
  bool hasBoard(int slot) const { return getBoard(slot) != nullptr; }
  bool hasBoardAtIndex(int index) const { return hasBoard(index + 1); }
  boards::ZorvixIOB* getBoardByName(const std::string& slotName) const;
  int getBoardTypeByName(const std::string& slotName) const;
  int getHeadCount(int slot) const;  // 3 for a slot without a board
  bool isStreamBoard(int slot) const;
  int getSlotCount() const;  // the frame-control interface's, else the variant's
  const boards::SlotNameTable& slotNames() const { return slotNames_; }
  static int toSlotNumber(int index) { return index + 1; }

  // Forwarders by slot name to the slot's board; neutral without one.
  int getOutputPortIndex(const std::string& slotName, const std::string& portName) const;
  int getOutputPortDevice(const std::string& slotName, const std::string& portName) const;
  int getInputPortIndex(const std::string& slotName, const std::string& portName) const;
  int getInputPortDevice(const std::string& slotName, const std::string& portName) const;
  int getInputPortCount(const std::string& slotName, int device) const;
  std::string getInputPortName(const std::string& slotName, int device, int index) const;
  std::string getOutputPortName(const std::string& slotName, int device, int index) const;
  bool getPortFPGAAddress(const std::string& slotName, const std::string& portName, int& device, int& index) const;
  int getPortLineSyncDiff(const std::string& slotName, const std::string& portName) const;
  void applyPortTpgColor(const boards::DescriptionChange& change);

  // Accessors.
  uint32_t getSDIXptWordCount() const { return variant_ ? variant_->sdiXptWordCount : 0; }
  uint32_t getAudioXptSize() const { return variant_ ? variant_->audioXptWordCount : 0; }
  uint32_t getAudioOutputCount() const { return variant_ ? variant_->audioOutputCount : 0; }
  uint32_t getAudioInputCount() const { return variant_ ? variant_->audioInputCount : 0; }
  uint32_t getSDIOutputCount() const { return variant_ ? variant_->sdiOutputCount : 0; }
  uint32_t getSDIInputCount() const { return variant_ ? variant_->sdiInputCount : 0; }
  // The logical input of an output: kDisconnect for a disconnected output
  // on frames of up to 255 inputs, kUnrouted on larger ones; kUnrouted out of range.
  uint16_t getSDIXpt(int output) const;
  uint8_t getSDITrigger(int output) const;
  uint32_t getAudioXptWord(int output) const;
  uint32_t getEmberPort() const { return emberPort_; }
  bool setEmberPort(uint32_t value);
  void setNotifyCallback(std::function<void(int)> callback) { notify_ = std::move(callback); }
  // The IP boards' Ember+ port: {"emberport": n}. Loading reads the number when present; 0.
  int loadEmberSettings(const cJSON* json);
  cJSON* emberSettingsToJSON() const;
  // The audio meter of a board port channel (`pair`: one meter per channel
  // pair): 192 per lane, ports 16 to 1 at 8 each from 0, AUXB at 128, AUXA
  // at 160; -1 for a port without one.
  int getAudioMeterIndex(const boards::PortAddress& port, bool pair) const;

  // Port-source, VPAUX and mux-state maps (keyed by port path). Reads never add.
  std::string getPortSource(const std::string& path) const;
  void setPortSource(const std::string& path, const std::string& source);
  bool hasPortSource(const std::string& path) const;
  // The paths beginning with `prefix` that have a source.
  std::vector<std::string> portSourcePaths(const std::string& prefix) const;
  // The path has no source any more: nothing is routed to it.
  void forgetPortSource(const std::string& path);
  void linkVpauxOutput(const std::string& source, const std::string& output);
  void unlinkVpauxOutput(const std::string& source, const std::string& output);
  std::set<std::string> getVpauxOutputs(const std::string& source) const;
  std::string getVpauxOutputSource(const std::string& output) const;
  bool hasVpauxOutputs(const std::string& source) const;
  bool hasVpauxOutputSource(const std::string& output) const;
  // Every virtual input with its followers, in key order.
  std::map<std::string, std::set<std::string>> getAllVpauxOutputs() const;
  // The input last routed to a virtual output; empty when none.
  std::string getVpauxSource(const std::string& virtualOutput) const;
  void setVpauxSource(const std::string& virtualOutput, const std::string& input);
  bool isMuxEnabled(const std::string& path) const;
  bool hasMuxState(const std::string& path) const;

  // ---- description updates -------------------------------------------------
  void publishBoardRevisions();
  void updateBoardTemperatures();
  void updateAuxCardPresence();
  bool isPortAsyncAudio(const boards::PortAddress& port) const;

  // ---- board fan-out ----------------------------------------------------------
  void scanAllBoardsSignals(bool enabled, int notify);
  void scanAllBoardsAudio(bool enabled, int notify);
  void scanAllBoardsSignalMedic(bool enabled, int notify);
  void scanAllLineSyncLock(bool enabled, int notify);
  void applyPortLineSync();
  void applyListedPortsLineSync();
  void applyAllGearbox();
  void applyAllFramesyncLos();
  void applyAllFramesyncDelay();
  void applyAllTestPatterns();
  void configureAllBoardsMadiAux(bool initial);
  void setAllBoardsMadiAux(bool enable);
  void applyAllAuxCardEnables();
  void enableAllAuxOutputs();
  void applyAllAudioMux();
  void restoreAllAudioMux();
  // restoreAllAudioMux for a caller that sends the registers in an exchange
  // of its own (the take's trigger): the changed boards' "audio_mux" words,
  // and their mux writes appended to `writes`; they stay changed until
  // audioMuxWritten, so a flush that did not get through writes them again.
  void appendAllAudioMuxWrites(std::deque<uint32_t>& values, std::vector<qsliq::Frontend::Write>& writes);
  void audioMuxWritten();
  void updateAllCableDrivers();
  void restoreAllAudioDelays();
  void readAllDeviceRevisions();
  void readAllFpgaVersions();
  bool allBoardVersionsMatch(int value) const;
  bool allBoardsReady() const;

  // ---- SDI crosspoint --------------------------------------------------------
  // Routes a logical output (kDisconnect / kUnrouted disconnect) and writes
  // its "sdi_xpt" word. False, with "setSDIXpt error : ..." printed, for an
  // output or input out of range.
  bool setSDIXpt(int output, int input);
  void setSDITrigger(int output, int trigger);
  void setTriggerByPort(const boards::PortAddress& port, int trigger);
  void updateOutputTriggers();
  int getSDIXptIO(const boards::PortAddress& port, bool& valid) const;
  bool handleSDIXptSwitch(const HeadOutputs& headOutputs, const boards::PortAddress& port,
                          const boards::PortAddress& inPort, int flags);
  // True when a take could route `port` as its input: a "disconnect" port,
  // or an input of the frame's SDI crosspoint.
  bool isSDIInputPort(const boards::PortAddress& port) const;
  void resetXpts();
  // The SRAM words of the tables ("sdi_xpt", "audio_xpt", FR5's "xpt2") and
  // the boards' "audio_mux" words are what a restart puts back. A take on the bus holds the words it changes
  // from holdTableSaves until saveHeldTables, which runs when the take is
  // answered; every other change writes its words at once.
  void holdTableSaves() { holdSaves_ = true; }
  void saveHeldTables();
  bool isSRAMHeaderValid() const;
  void writeSRAMHeader();
  void loadSDIXptFromSRAM(std::string* text);
  void dumpSDIXptStatus(std::string& text);
  int getFclSourceCode(int lane, const boards::PortAddress& inPort, bool& valid) const;

  // ---- audio crosspoint, mux, transitions, cable drivers -----------------------
  bool setAudioXpt(int output, int input);
  // Writes the audio table (always when forced, else only when it changed);
  // false when the link did not take it, which leaves it marked changed.
  bool flushAudioXpt(bool force);
  // The audio table as a flush sends it (pending flag resets applied) and its length.
  const uint32_t* audioFlushWords(uint32_t& count);
  void markAudioXptDirty() { audioClean_ = false; }
  bool isAudioXptClean() const { return audioClean_; }
  void clearPendingAudioFlagResets() { pendingFlagResets_.clear(); }
  size_t pendingAudioFlagResets() const { return pendingFlagResets_.size(); }
  void dumpAudioXptStatus(std::string& text) const;
  bool handleAudioSwitch(const boards::PortAddress& port, const boards::PortAddress& inPort,
                         const std::string& managerSource);
  int getAudioIO(const boards::PortAddress& port) const;
  int getAudioIOForChannel1(const boards::PortAddress& port) const;
  int applyOutputTransition(const boards::DescriptionChange& change, bool flush);
  void fixOutputTransitionDurations();
  // Every output's transition type and duration from the description into
  // its audio crosspoint words, then the table (forced).
  void applyAllOutputTransitions();
  bool getOutputTransition(int slot, const std::string& portName, int& type, int& duration) const;
  void loadTransitionsFromAudioXpt();
  void setMuxStatus(const boards::PortAddress& port, bool enable);
  bool readMuxEnabled(const boards::PortAddress& port) const;
  int applyImpliedAudioRouting(const boards::PortAddress& port, const boards::PortAddress& inPort);
  void loadAudioMuxState();

  // ---- discovery ----------------------------------------------------------------
  void setBoardFactory(BoardFactory factory) { boardFactory_ = std::move(factory); }
  int discoverBoards(bool firstScan);
  // Files a board under its slot; false (the board is dropped) for a slot
  // outside the frame or one that has a board already.
  bool adoptBoard(int slot, std::unique_ptr<boards::ZorvixIOB> board);
  void writeSlotReport(int slotCount, std::string& text) const;
  // Appends one router slot per slot with a board.
  void getFrameConfig(std::vector<Slot>& slots) const;

  // ---- IP boards ------------------------------------------------------------------
  // A settings SET ({"data": [items], "oidParam", "id"}): each item to its
  // board or to every IP board, then the restarts it asks for; the OR of the
  // boards' results.
  int executeCommands(cJSON* body);
  // "params.PluffReboot" elements: each named slot's board rebooted, its
  // entry given "error" "OK" or "FAIL"; false when one failed.
  bool executeRebootCommands(cJSON* body);
  // To the slot's board; 0 (logged) without one.
  int executeCommand(const std::string& slotName, const cJSON* settings);
  int executeCommand(const std::string& slotName, const std::string& portName, cJSON* item, const cJSON* items);
  bool hasIpBoards() const;
  // Every IP board's port settings of a kind ("pluffnet", "pluffportptp"); a
  // new array owned by the caller.
  cJSON* collectPortSettings(const std::string& kind) const;
  // Items whose "id" is "<slot>.<port>" loaded into that slot's IP board; 0.
  int loadPortSettings(const std::string& kind, const cJSON* items);
  // The system PTP settings every IP board's processors receive: a copy;
  // setting answers true when a value changed.
  boards::ZorvixIPSysPTP getSystemPTP() const;
  bool setSystemPTP(const boards::ZorvixIPSysPTP& settings);
  // What the description does with the outcome: a settings item and its
  // result, and a stream SET once its commands have run.
  struct IpDescriptionHooks {
    std::function<void(const cJSON* item, int result)> settingsApplied;
    std::function<void(cJSON* body)> streamsApplied;
  };
  void setIpDescriptionHooks(IpDescriptionHooks hooks) { ipHooks_ = std::move(hooks); }

  // ---- start-up thread ----------------------------------------------------------
  // Builds and sends the NMOS configuration; true without IP boards.
  bool applyNmosConfig();
  void pollNmosUnits();
  // Ends startupThread's waits and its polling.
  void stopStartupThread();

 protected:
  // Sizes, tables, slot and lane maps of a variant; false for null.
  bool applyVariant(const router::FrameVariant* variant);
  // The hardware table of the current routing and triggers.
  std::vector<uint32_t> buildHardwareTable(uint32_t& triggerMask) const;
  // Sends a table to link block 150 in one message; true when sent.
  bool sendHardwareTable(const std::vector<uint32_t>& words, RegisterLook* look = nullptr);
  bool waitOrStop(std::chrono::milliseconds pause);
  int muxPosition(const boards::PortAddress& port, boards::ZorvixIOB* board) const;
  uint32_t sdiShadowWord(uint32_t output) const;
  bool readLinkWord(int lane, int device, int block, int address, uint32_t& value, int attempts);
  // Writes a table word to its SRAM block, or keeps it for saveHeldTables.
  void saveTableWord(const char* block, uint32_t index, uint32_t word);
  bool holdingTableSaves() const { return holdSaves_; }
  // FR5: its XPT2 entries, held like the other tables' words.
  virtual void saveXpt2ToSRAM() {}

  template <typename F>
  void forEachBoard(F&& f) const {
    for (const auto& [slot, board] : boards_) f(slot, *board);
  }

  FrameParts parts_;
  FrameSettings settings_;
  const router::FrameVariant* variant_ = nullptr;
  boards::SlotNameTable slotNames_;
  std::map<int, int> laneOfSlot_;
  std::map<int, int> slotOfLane_;
  std::map<int, int> slotIndexOfLane_;
  std::map<int, int> laneOfSlotIndex_;
  std::map<int, std::unique_ptr<boards::ZorvixIOB>> boards_;
  BoardFactory boardFactory_;

  std::vector<uint16_t> sdiXpt_;      // logical input per logical output; kUnrouted disconnected
  std::vector<uint8_t> triggers_;     // per logical output (FR5: 33 more for XPT2)
  std::vector<uint32_t> sdiShadow_;   // per hardware word, as in "sdi_xpt"

  std::array<uint32_t, kAudioShadowWords> audioShadow_{};
  std::array<uint32_t, kAudioShadowWords> audioFlushBuffer_{};
  bool audioClean_ = false;
  std::set<int> pendingFlagResets_;
  bool holdSaves_ = false;
  std::map<uint32_t, uint32_t> heldSdiWords_;    // "sdi_xpt" index -> word
  std::map<uint32_t, uint32_t> heldAudioWords_;  // "audio_xpt" index -> word
  std::set<int> heldMuxSlots_;                    // boards whose "audio_mux" word waits

  mutable std::mutex mapsMutex_;
  std::map<std::string, std::string> portSource_;
  std::map<std::string, bool> muxState_;
  std::map<std::string, std::set<std::string>> vpauxOutputs_;
  std::map<std::string, std::string> vpauxSource_;
  std::map<std::string, std::string> virtualOutputSource_;

  // Read by the IP boards' poll threads too.
  std::atomic<uint32_t> emberPort_{9095};
  mutable std::mutex systemPtpMutex_;
  boards::ZorvixIPSysPTP systemPtp_;
  IpDescriptionHooks ipHooks_;
  std::function<void(int)> notify_;

  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

}  // namespace zorvix::frame
