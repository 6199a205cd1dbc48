#pragma once
// What the frame asks of the board in one of its slots. The I/O boards
// answer it (the frame reaches each board only through this), so the frame
// model builds and is tested without knowing a board class.
//
// Operations a board kind does not have keep the default: nothing done,
// neutral answer.
#include <cstdint>
#include <map>
#include <string>

#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::frame {

// The device manager's multiviewer head outputs: "%s.%s[%d]" (slot name,
// port type, port number) → the head that drives the output. Only whether a
// name is present matters to the frame.
using HeadOutputs = std::map<std::string, int>;

// Board type codes.
enum BoardTypeCode : int { kHDIO = 1, kIPBoard = 2, kKelpa = 3, kSFP = 4 };

// One port setting change of the device description.
struct PortChange {
  std::string slotName;
  std::string portName;
  std::string key;
  int value = 0;
};

class FrameBoard {
 public:
  virtual ~FrameBoard() = default;

  virtual const std::string& getSlotName() const = 0;
  virtual int getBoardType() const = 0;
  virtual std::string getBoardTypeName() const = 0;
  virtual uint32_t getRevision() const = 0;
  virtual int getHeadCount() const = 0;
  virtual int getDeviceCount() const = 0;
  virtual int getAuxAMuxPosition() const = 0;
  virtual int getAuxBMuxPosition() const = 0;
  virtual bool isStreamBoard() const { return false; }
  virtual bool isReady() const { return true; }
  virtual bool versionsMatch(int /*expected*/) const { return true; }
  // Entry j of the board's 18 inputs takes the value at position mapPortIndex(j).
  virtual int mapPortIndex(int index) const { return index; }

  // Crosspoint and audio indexes of a port of this board; -1 (not valid) for
  // a type the board does not know.
  virtual int GetSDIXptIO(const boards::PortAddress& port, int slotCount, bool& valid) = 0;
  virtual int getAudioBase(const boards::PortAddress& port) = 0;
  // Port maps by name; -1 for a name the board does not carry.
  virtual int getInputPortDevice(const std::string& name) = 0;
  virtual int getInputPortIndex(const std::string& name) = 0;
  virtual int getOutputPortDevice(const std::string& /*name*/) { return -1; }
  virtual int getOutputPortIndex(const std::string& /*name*/) { return -1; }
  virtual int getInputPortCount(int /*device*/) { return 0; }
  virtual std::string getInputPortName(int /*device*/, int /*index*/) { return {}; }
  virtual std::string getOutputPortName(int /*device*/, int /*index*/) { return {}; }
  virtual bool getPortFPGAAddress(const std::string& /*name*/, int& /*device*/, int& /*index*/) { return false; }

  // Embedded-audio mux bits, one per mux position; applyAudioMux enables
  // every mux register, flushAudioMux writes the changed bits to the board
  // and to the slot's "audio_mux" word, loadAudioMuxFromSRAM takes them back.
  virtual bool isAudioMuxEnabled(int position) = 0;
  virtual void setAudioMux(int lane, int position, bool enable) = 0;
  virtual void applyAudioMux(int /*lane*/) {}
  virtual void flushAudioMux(int /*lane*/, router::ZorvixSRAMInterface* /*sram*/) {}
  virtual void loadAudioMuxFromSRAM(router::ZorvixSRAMInterface* /*sram*/) {}

  // Cable drivers: a take queues, the flush applies.
  virtual void setCableDriverMute(const HeadOutputs& /*headOutputs*/, int /*input*/, int /*output*/,
                                  uint32_t /*cableDriverWord*/, bool /*isMultiviewerOutput*/,
                                  const std::string& /*portName*/) {}
  virtual void updateSDICableDrivers(int /*lane*/) {}

  // Scans (notify: the notification mask) and setting writers.
  virtual void scanSignals(const std::string& /*slotName*/, int /*lane*/, int /*notify*/) {}
  virtual void scanAudio(const std::string& /*slotName*/, int /*lane*/, int /*notify*/) {}
  virtual void scanSignalMedic(const std::string& /*slotName*/, int /*lane*/, int /*notify*/) {}
  virtual void scanLineSyncLock(int /*notify*/, const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyAllPortsLineSync(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyListedPortsLineSync(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyGearbox(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyFramesyncLos(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyFramesyncDelay(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void applyTestPatterns() {}
  virtual void configureMadiAux(const std::string& /*slotName*/, int /*lane*/, bool /*initial*/) {}
  virtual void setMadiAux(const std::string& /*slotName*/, int /*lane*/, bool /*enable*/) {}
  virtual void applyAuxCardEnables(const std::string& /*slotName*/, int /*lane*/) {}
  virtual void enableAllAuxOutputs(int /*lane*/) {}
  virtual void restoreAudioDelays() {}
  virtual void readDeviceRevisions(int /*lane*/) {}
  virtual void readFpgaVersions(int /*lane*/) {}
  virtual int getTemperature(int /*lane*/) { return 0; }
  virtual int getLineSyncTimeDiff(int /*n*/, const std::string& /*type*/) { return 0; }
  virtual void applyPortTpg(const PortChange& /*change*/) {}
  virtual void startPolling() {}
};

}  // namespace zorvix::frame
