#pragma once
// The IP I/O board (board id 0x60A7): two FPGA devices of nine ports on its
// link lane like the other boards, and two processors that run its network
// side (interfaces, PTP, media streams, NMOS), reached over the command link.
// Ports "port1" and "port2" belong to the first processor, "port3" and
// "port4" to the second.
//
// Locks: the command lock serialises every command to the processors; the
// ports lock guards the ports' records and is taken after the command lock,
// never before. Callers outside get copies of the ports' records, never
// pointers into them.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvixrouter/boards/IPAlarm.h"
#include "zorvixrouter/boards/ZorvixIOB.h"
#include "zorvixrouter/boards/ZorvixIPPort.h"
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

namespace zorvix::boards {

struct IpBoardOptions {
  int boardIndex = 0;  // the frame variant's IP board index of the lane
  IpBoardLinkSettings link;
  std::chrono::microseconds hardResetPulse{200};
  // The poll thread's period between cycles.
  std::chrono::milliseconds pollPeriod{15000};
  // A processor's readiness changed the status of a port (slot name, port key).
  std::function<void(const std::string&, const std::string&)> portStatusChanged;
  // A stream of a port took new values from its processor (slot name, port
  // key, a copy). Called without the board's locks held.
  std::function<void(const std::string&, const std::string&, const ZorvixIOStream&)> streamChanged;
  // What the poll thread needs of the frame and the description; each may
  // be empty. Called without the board's ports lock.
  std::function<ZorvixIPSysPTP()> systemPtp;      // the frame's system PTP settings
  std::function<void(uint32_t)> storedEmberPort;  // the first processor's stored Ember+ port
  std::function<void(const std::string&, const std::string&, const NetAddress&)> portNetworkChanged;
  // A port list notification object {"oid", "oidParam", "id", "data"}; takes ownership.
  std::function<void(cJSON*)> streamListChanged;
  std::function<int(const std::string&)> slotIndex;  // the description's index of a slot
  std::function<void()> scheduleSave;
  std::chrono::seconds alarmMaximumAge{30};
  AlarmManager::Clock alarmClock = wallClockSeconds;  // seconds, for the alarms' ages
};

class ZorvixIP : public ZorvixIOB {
 public:
  static constexpr uint32_t kBoardId = 0x60A7;
  static constexpr int kProcessors = 2;

  ZorvixIP(int lane, int hardwareSlot, const std::string& slotName, uint32_t revision, const BoardServices& services,
           IpBoardOptions options = {}, const IOBSettings& settings = {});
  ~ZorvixIP() override;

  // ---- hardware ------------------------------------------------------------
  void applyLineSync(const std::string& slotName, int lane, int device, int index) override;
  void scanSignalMedic(const std::string& slotName, int lane, int notify) override;
  void scanAudio(const std::string& slotName, int lane, int notify) override;
  void scanSignals(const std::string& slotName, int lane, int notify) override;
  bool isAudioMuxEnabled(int position) override;
  void setAudioMux(int lane, int position, bool enable) override;
  int GetSDIXptIO(const PortAddress& port, int slotCount, bool& valid) override;
  int getFclInputIndex(const PortAddress& port, int lane) override;
  int GetFCLIdx(int lane, int headIndex) override;
  int getAudioBase(const PortAddress& port) override;
  bool isStreamBoard() const override { return true; }
  // table[index] - 1 for the board port order's positions 0-35; -1 otherwise.
  int mapPortIndex(int index) override;

  // ---- port settings -------------------------------------------------------
  bool getPortNetAddress(const std::string& portName, NetAddress& out) override;
  bool setPortNetAddress(const std::string& portName, const NetAddress& address) override;
  bool getPortPTP(const std::string& portName, PTPInfo& out) override;
  bool setPortPTP(const std::string& portName, const PTPInfo& settings) override;
  void collectPortSettings(const std::string& kind, cJSON* array) override;
  int loadPortSetting(const std::string& kind, const std::string& portName, const cJSON* json) override;
  void addPortStatusJSON(int withSdp, cJSON* json) override;
  int applyPortStatusJSON(const cJSON* json) override;

  // ---- commands ------------------------------------------------------------
  // "pluffnet" (one port's network), "pluffsystem" (the Ember+ port, both
  // processors), "pluffptp" (both, the second only after the first took
  // it); 1 when carried out, else 0.
  int executeCommand(const cJSON* settings) override;
  // A stream item ("add", "set", "delete") of the port to its processor; a
  // primary's secondary (from `items`) travels with it. The processor's ids
  // and result are written into the item(s). 1 when carried out or nothing
  // was needed, else 0. Marks the processor busy until clearBusyFlags.
  int executeCommand(const std::string& portName, cJSON* item, const cJSON* items) override;
  // Sends every stream of the processor's ports again, as after its restart.
  void restoreStreams(int processor);
  // Starts the poll thread once.
  void startPolling() override;
  // One poll cycle of a processor, as the thread runs it; and the alarm expiry.
  void pollProcessor(int processor);
  void expireAlarms();
  // A copy of the first stream with the session id (ports in key order,
  // senders first) and its port key; null when none has it.
  std::unique_ptr<ZorvixIOStream> findStreamBySession(const std::string& sessionId, std::string& portKey);
  // The session objects sent to the processors: from an item (and its
  // secondary, may be null), and in the restore form from a stream.
  void translatePluffStreamCmd(const cJSON* item, const cJSON* secondary, cJSON* session);
  static void addStreamToPayload(const cJSON* item, cJSON* streams);
  static cJSON* streamToBoardObject(const ZorvixIOStream& stream, const std::string& portKey,
                                    const ZorvixIOStream* partner, const std::string& partnerKey);
  static cJSON* streamEndpoint(const ZorvixIOStream& stream, const std::string& portKey);
  // Hard: a reset pulse on each processor's reset register, last first; soft:
  // "reboot" to each processor, last first (the first failure is the result).
  int reboot(bool hard) override;
  void clearBusyFlags() override;
  bool isReady() override;

  // ---- NMOS ----------------------------------------------------------------
  bool addNmosUnit(cJSON* config) override;
  bool addNmosPorts(cJSON* chassis) override;
  bool setActiveNMOSBoardUnit(const cJSON* config) override;
  bool nmosAddNewUnit(const cJSON* unit) override;
  bool getPendingNmosUnit(cJSON* json) override;
  // The processor's NMOS unit into `unit`; false (and `unit` left empty) when
  // it does not answer, or its answer has no systemInfo.eth[0].ipv4.
  bool getUnitInfo(cJSON* unit, int processor);

  // ---- streams (copies in and out, under the ports lock) --------------------
  int getStreamCount(const std::string& portName, int type) override;
  int addStream(const std::string& portName, int type, ZorvixIOStream* stream) override;
  bool deleteStream(const std::string& portName, int type, int index) override;
  bool updateStream(const std::string& portName, int type, int index, ZorvixIOStream* stream) override;
  bool deleteStreamByPortId(const std::string& portName, int type, const std::string& portId) override;
  bool updateStreamByPortId(const std::string& portName, int type, const std::string& portId,
                            ZorvixIOStream* stream) override;
  // A copy of the stream; null when there is none.
  std::unique_ptr<ZorvixIOStream> copyStream(const std::string& portName, int type, int index);

  // ---- processors ----------------------------------------------------------
  const ZorvixIpBoardConnection& getConnectionForPort(const std::string& portName) const;
  const ZorvixIpBoardConnection& connection(int processor) const { return *connections_[size_t(processor)]; }
  void setProcessorStatus(int processor, int status, const std::string& text);
  int getProcessorStatus(int processor) const;
  // A port's status (0 ready) and its text; false for an unknown port.
  bool getPortStatus(const std::string& portName, int& status, std::string& text) const;
  // The "ptp_set_parameter" payload of the frame's PTP settings for a processor.
  void buildSystemPTPPayload(const ZorvixIPSysPTP& system, int processor, cJSON* payload);

  // The board port order (36 entries) behind the index arithmetic.
  static int portOrder(int position);

 protected:
  void buildInputPortMaps() override;
  void buildOutputPortMaps() override;

 private:
  static int processorOfPort(const std::string& portName);
  ZorvixIPPort* port(const std::string& portName);
  int sendSettings(int processor, const std::string& command, const cJSON* payload);
  int executeNetwork(const cJSON* settings);
  int buildAndSendPTPProfileCommand(const cJSON* settings, int processor);
  void translatePtpCommand(const cJSON* settings, cJSON* payload, int processor);
  bool sendNmos(const char* command, const char* tag, const cJSON* object);
  int executeAddStream(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link);
  int executeUpdateStream(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link);
  int executeDeleteStream(cJSON* item, const ZorvixIpBoardConnection& link);
  int sendSession(cJSON* item, cJSON* secondary, const ZorvixIpBoardConnection& link, bool add);
  // Re-creates port x's streams of a direction, with their partners on y.
  void restorePort(const std::string& x, const std::string& y, int direction);
  void restoreStreamsLocked(int processor);
  void pollThread();
  void readStoredParameters(int processor);
  void readSystemInfo(int processor);
  void updateSystemPTP(int processor);
  void pollConnectionStatus(int processor);
  void pollSessionStatus(int processor);
  void notifyPortNetwork(const std::string& portKey);
  // The port list notification of `records`' sessions (direction 1 or 2) of a port.
  cJSON* portListObject(const std::string& portKey, int direction, const std::vector<std::string>& sessions,
                        const std::string& ownerKey);
  // The audio bit of a mux position; -1 for none.
  static int muxBitOf(int position);

  IpBoardOptions options_;
  std::vector<std::unique_ptr<ZorvixIpBoardConnection>> connections_;
  std::map<std::string, std::unique_ptr<ZorvixIPPort>> ports_;
  std::array<int, kProcessors> status_{1, 1};
  mutable std::array<std::mutex, kProcessors> statusLocks_;
  std::atomic<unsigned> unitsRegistered_{0};  // bit 1 first, 2 second processor
  std::array<std::atomic<bool>, kProcessors> storedParametersRead_{};
  std::array<std::atomic<bool>, kProcessors> systemPtpApplied_{};
  std::array<std::atomic<bool>, kProcessors> busy_{};
  std::mutex commandLock_;
  std::mutex portsLock_;
  AlarmManager alarms_;
  std::atomic<bool> running_{true};
  std::atomic<bool> started_{false};
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  std::thread poller_;
};

}  // namespace zorvix::boards
