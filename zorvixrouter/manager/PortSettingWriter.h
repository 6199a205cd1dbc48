#pragma once
// Carries the description's port and frame settings into the board
// registers over the link: audio channel routing and tone words, audio
// delays, framesync delay and loss-of-signal mode, gearbox, triggers, the
// reference-mismatch flag and the AUX audio size; at start-up the channel
// word tables in bulk. Also the deviceSlot notifications of settings that
// cover several ports.
//
// Every word index is checked before a write: ports 1..16 (or an AUX
// port), channels within the port's audio channels, lanes 1..16. An index
// outside them is -1 and nothing is written, so a damaged file cannot reach
// past a lane's part of the tables.
#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorvixrouter/boards/ZorvixPort.h"
#include "zorvixrouter/deviceinfo/DeviceChange.h"

namespace zorvix::deviceinfo {
class DeviceInfo;
}

namespace zorvix::router {

class ZorvixQSLIDirect;

// The link as the writers use it. Results as ZorvixQSLIDirect's: set and
// setArray 1 done / 0 failed, get 0 or -1.
class RegisterLink {
 public:
  virtual ~RegisterLink() = default;
  virtual int set(int lane, int device, int block, uint32_t address, uint32_t value) = 0;
  virtual int get(int lane, int device, int block, uint32_t address, uint32_t& out) = 0;
  virtual int setArray(int lane, int device, int block, uint32_t address, const uint32_t* words, uint32_t count) = 0;
  virtual bool laneActive(int lane) const = 0;
};

class QsliRegisterLink : public RegisterLink {
 public:
  explicit QsliRegisterLink(ZorvixQSLIDirect& link) : link_(link) {}
  int set(int lane, int device, int block, uint32_t address, uint32_t value) override;
  int get(int lane, int device, int block, uint32_t address, uint32_t& out) override;
  int setArray(int lane, int device, int block, uint32_t address, const uint32_t* words, uint32_t count) override;
  bool laneActive(int lane) const override;

 private:
  ZorvixQSLIDirect& link_;
};

// What the writers need of the frame's boards; -1 for an unknown slot or port.
class PortBoards {
 public:
  virtual ~PortBoards() = default;
  virtual int laneOfSlot(const std::string& slot) const = 0;
  virtual int inputPortDevice(const std::string& slot, const std::string& port) const = 0;
  virtual int inputPortIndex(const std::string& slot, const std::string& port) const = 0;
  virtual int outputPortDevice(const std::string& slot, const std::string& port) const = 0;
  virtual int outputPortIndex(const std::string& slot, const std::string& port) const = 0;
  // The framesync delay the board reports for an input, in ms; 0 without one.
  virtual int videoDelayMs(const std::string& slot, const std::string& port) const = 0;
};

class PortSettingWriter {
 public:
  static constexpr int kPairWords = 3072;
  static constexpr int kGroupWords = 768;
  static constexpr int kMaxDelayUnits = 1688;
  using Notify = std::function<void(cJSON* param)>;  // takes ownership

  PortSettingWriter(deviceinfo::DeviceInfo& description, RegisterLink& link, const PortBoards& boards, bool fiveRu,
                    int slotCount, Notify notify);

  // Word indexes; -1 when undefined or out of range.
  static int channelPairIndex(int lane, const std::string& type, int port, int channel, int channelCount);
  static int channelGroupIndex(int lane, const std::string& type, int port, int channel, int channelCount);
  // ceil((ms + video - 1) x 3.375), kept within 1 .. 1688.
  static uint32_t delayUnits(int ms, int videoMs);

  int applyAudioChannelSetting(const deviceinfo::DeviceChange& change);
  int applyFramesyncDelay(const deviceinfo::DeviceChange& change);
  int applyFramesyncLos(const deviceinfo::DeviceChange& change);
  int applyGearbox(const deviceinfo::DeviceChange& change);
  void notifyDevicePorts(const deviceinfo::DeviceChange& change);
  void notifyPortSetting(const deviceinfo::DeviceChange& change);
  int applyTriggers(const deviceinfo::DeviceChange& change);
  void setBoardIoSize(const std::string& slot, uint32_t size);
  void writeAllTriggers();
  void writeRefMismatchFlag();
  void writeAllChannelPairWords();
  void writeAllChannelGroupWords();

  int writeChannelPairWord(const std::string& slot, int port, int channel, const std::string& type, uint32_t value);
  int writeChannelGroupWord(const std::string& slot, int port, int channel, const std::string& type, uint32_t value);
  int writeChannelDelay(const std::string& slot, int port, int channel, const std::string& type, int ms, int videoMs);

 private:
  int channelCount(const std::string& slot, const std::string& portName) const;
  // Calls `f(lane, type, n, port)` for every port of every slot that holds
  // an I/O board, under the description's table lock.
  void forEachBoardPort(
      const std::function<void(int lane, const std::string& type, int n, const boards::ZorvixPort& port)>& f);

  deviceinfo::DeviceInfo& description_;
  RegisterLink& link_;
  const PortBoards& boards_;
  bool fiveRu_;
  int slotCount_;
  Notify notify_;
  std::vector<uint32_t> inputPairs_;
  std::vector<uint32_t> outputPairs_;
  std::vector<uint32_t> groups_;
};

}  // namespace zorvix::router
