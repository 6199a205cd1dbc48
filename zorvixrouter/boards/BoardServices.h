#pragma once
// What a board object needs of the rest of the frame daemon, as small
// interfaces: the device description it reads settings from and writes
// status into, the bus client that carries its port notifications, and the
// device manager's audio-delay writer. The manager's adapters implement them
// over DeviceInfo, the bus client and ZorvixManager (BoardServiceAdapters);
// tests use in-memory stand-ins.
//
// Names are texts: slots "slot3", ports "in[5]" / "AUXA-out[1]", channels
// "ch3". A "changed" result is non-zero when the stored value changed.
#include <cstdint>
#include <string>
#include <vector>

#include "common/util/Utilities.h"

namespace zorvix::boards {

// A video format's name and line structure; an empty name for none.
struct BoardVideoFormat {
  std::string name;
  int samplesPerLine = 0;
  int lines = 0;
  bool interlaced = false;
};

class BoardDescription {
 public:
  virtual ~BoardDescription() = default;

  // The slot number of the "params.frameslots." paths.
  virtual int getSlotIndex(const std::string& slot) const = 0;
  // Entry slot - 1 of the per-slot temperature list; 0 when the list is shorter.
  virtual int getSlotTemperature(int slotNumber) const = 0;
  // The port numbers of one board device (0 to 2), the same for every board.
  virtual std::vector<int> getDevicePortNumbers(int device) const = 0;
  // The format code of a multiviewer head ("slot3.head1"); 0 without one.
  virtual int getHeadFormat(const std::string& headName) const = 0;

  // -1 when the slot, port or key is unknown.
  virtual int getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const = 0;
  virtual int setPortIntParam(const std::string& slot, const std::string& port, const std::string& key,
                              int value) = 0;
  // Empty when unknown.
  virtual std::string getPortStringParam(const std::string& slot, const std::string& port,
                                         const std::string& key) const = 0;
  virtual int setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                                 const std::string& text) = 0;
  // Stores under the key the text a format (or audio state) number stands for.
  virtual int setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key,
                                 uint32_t number) = 0;
  // "Indeterminate" when unknown.
  virtual std::string getVideoFormatName(uint32_t number) const = 0;
  // The format of the port's current "video_signal".
  virtual BoardVideoFormat getPortVideoFormat(const std::string& slot, const std::string& port) const = 0;
  // The format of reference n.
  virtual BoardVideoFormat getVideoFormatInfo(int n) const = 0;
  // The timing debounce state: 0 unsettled, 1 settling, 2 settled, 3 unknown port or jumping.
  virtual int setTimingOfPort(const std::string& slot, const std::string& port, const std::string& key,
                              int value) = 0;
  // A test-pattern register word ("tpg_color" as YCbCr for the port's format).
  virtual uint32_t getPortTpgParam(const std::string& slot, const std::string& port,
                                   const std::string& key) const = 0;

  // A channel's text value ("audio", "signal"); empty when unknown.
  virtual std::string getPortChannelParam(const std::string& slot, const std::string& port,
                                          const std::string& channel, const std::string& group,
                                          const std::string& key) const = 0;
  // Applies a name/value pair (e.g. "signal" and a level) to a channel; changed.
  virtual int applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                             const std::string& name, int value) = 0;
  // The port's per-channel delays and the name of the port they refer to; the count.
  virtual int getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                             std::string& referredPort) const = 0;
  // The slot's ports that hold audio delays; the count.
  virtual int getAudioDelays(const std::string& slot, std::vector<std::string>& ports) const = 0;

  // AUX card facts, card 0 AUXA, 1 AUXB.
  virtual int getAuxAudioSize(const std::string& slot, int card) const = 0;
  virtual bool isAuxCardMadi(const std::string& slot, int card) const = 0;
  virtual int getAuxCardFlag(const std::string& slot, int card) const = 0;
  virtual bool isAuxCardConfigured(const std::string& slot, int card) const = 0;
  virtual bool isAuxPortMadi(const std::string& slot, const std::string& port) const = 0;
};

// The bus client's NOT "device" "param": the body is sent as the message's
// "param" object.
class DeviceParamSink {
 public:
  virtual ~DeviceParamSink() = default;
  virtual void sendDeviceParam(CJSONPtr body) = 0;
};

// The device manager's audio-delay writer; returns 0.
class AudioDelayWriter {
 public:
  virtual ~AudioDelayWriter() = default;
  virtual int applyAudioDelay(int boardType, int slot, int port, int channel, const std::string& portName,
                              int delay, int timeDiff) = 0;
};

}  // namespace zorvix::boards
