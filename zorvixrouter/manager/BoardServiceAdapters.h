#pragma once
// What the board objects use of the daemon, over the daemon's own objects:
//   DeviceInfoBoardDescription  the persisted description as their BoardDescription
//   ClientParamSink             the bus client as the sink of their NOT "device"
//   ManagerDelayWriter          the manager's audio-delay writer
// Each is handed to the frame's board factory before discovery, so that every
// board found reads and writes the same description the "device" object serves.
#include <functional>
#include <string>
#include <vector>

#include "zorvixrouter/boards/BoardServices.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

class ITolkInternalClient;

namespace zorvix::router {

class DeviceInfoBoardDescription : public boards::BoardDescription {
 public:
  explicit DeviceInfoBoardDescription(deviceinfo::DeviceInfo& info) : info_(info) {}

  int getSlotIndex(const std::string& slot) const override { return info_.getSlotIndex(slot); }
  int getSlotTemperature(int slotNumber) const override { return info_.getSlotTemperature(slotNumber - 1); }
  // A device's ports are its gearbox group: ports 1-4, 7-10, 13-16.
  std::vector<int> getDevicePortNumbers(int device) const override;
  int getHeadFormat(const std::string& headName) const override { return info_.getHeadFormat(headName); }

  int getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const override {
    return info_.getPortIntParam(slot, port, key);
  }
  int setPortIntParam(const std::string& slot, const std::string& port, const std::string& key, int value) override {
    return info_.setPortIntParam(slot, port, key, value) ? 1 : 0;
  }
  std::string getPortStringParam(const std::string& slot, const std::string& port,
                                 const std::string& key) const override {
    return info_.getPortStringParam(slot, port, key);
  }
  int setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                         const std::string& text) override {
    return info_.setPortStringParam(slot, port, key, text) ? 1 : 0;
  }
  int setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key,
                         uint32_t number) override {
    return info_.setPortVideoFormat(slot, port, key, number) ? 1 : 0;
  }
  std::string getVideoFormatName(uint32_t number) const override;
  boards::BoardVideoFormat getPortVideoFormat(const std::string& slot, const std::string& port) const override;
  boards::BoardVideoFormat getVideoFormatInfo(int n) const override;
  int setTimingOfPort(const std::string& slot, const std::string& port, const std::string& key, int value) override {
    return info_.setPortTiming(slot, port, key, value);
  }
  uint32_t getPortTpgParam(const std::string& slot, const std::string& port, const std::string& key) const override {
    return info_.getPortTpgParam(slot, port, key);
  }
  std::string getPortChannelParam(const std::string& slot, const std::string& port, const std::string& channel,
                                  const std::string& group, const std::string& key) const override {
    return info_.getPortChannelParam(slot, port, channel, group, key);
  }
  int applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                     const std::string& name, int value) override {
    return info_.applyPortParam(slot, port, channel, name, value) ? 1 : 0;
  }
  // The delays' port is named by its type ("in", "AUXA-in"): enough for the
  // delay writer, which tells AUX cards from the rest by it.
  int getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                     std::string& referredPort) const override;
  int getAudioDelays(const std::string& slot, std::vector<std::string>& ports) const override {
    return info_.getAudioDelayPorts(slot, ports);
  }

  int getAuxAudioSize(const std::string& slot, int card) const override {
    return info_.getAuxCardChannels(slot, card);
  }
  bool isAuxCardMadi(const std::string& slot, int card) const override { return info_.isAuxCardMadi(slot, card); }
  int getAuxCardFlag(const std::string& slot, int card) const override {
    return info_.getAuxCardFlag(slot, card) ? 1 : 0;
  }
  bool isAuxCardConfigured(const std::string& slot, int card) const override {
    return info_.isAuxCardConfigured(slot, card);
  }
  bool isAuxPortMadi(const std::string& slot, const std::string& port) const override {
    return info_.isAuxPortMadi(slot, port);
  }

 private:
  deviceinfo::DeviceInfo& info_;
};

// NOT "device" {"param": body} through the bus client; nothing without one.
class ClientParamSink : public boards::DeviceParamSink {
 public:
  explicit ClientParamSink(ITolkInternalClient* client) : client_(client) {}
  void sendDeviceParam(CJSONPtr body) override;

 private:
  ITolkInternalClient* const client_;
};

class ManagerDelayWriter : public boards::AudioDelayWriter {
 public:
  using Apply = std::function<int(int boardType, int slot, int port, int channel, const std::string& portName,
                                  int delay, int timeDiff)>;
  explicit ManagerDelayWriter(Apply apply) : apply_(std::move(apply)) {}
  int applyAudioDelay(int boardType, int slot, int port, int channel, const std::string& portName, int delay,
                      int timeDiff) override {
    return apply_ ? apply_(boardType, slot, port, channel, portName, delay, timeDiff) : 0;
  }

 private:
  Apply apply_;
};

}  // namespace zorvix::router
