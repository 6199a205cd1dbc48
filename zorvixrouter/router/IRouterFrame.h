#pragma once
// What the router device needs of the frame model: the slot names its port
// paths use, the crosspoint takes by signal kind, the table writes of a
// flush, the trigger registers, the port status table and the frame's own
// ports. The frame model implements it; tests use a recording stand-in.
//
// Every call comes from the bus queue thread, except that the flush and the
// trigger may also be run by the manager's start-up and the deferred takes,
// which serialise through the switch engine's flush lock.
#include <cstdint>
#include <string>
#include <vector>

#include "common/router/Frame.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/boards/SlotNameTable.h"

namespace zorvix::router {

using boards::PortAddress;

class IRouterFrame {
 public:
  virtual ~IRouterFrame() = default;

  // ---- port paths ----
  virtual const boards::SlotNameTable& slotNames() const = 0;

  // ---- takes (nonzero / true: applied) ----
  // The SDI take of an output from an input, as the manager applies it
  // (virtual ports and the multiviewer fallback included when the model has
  // them); 0 when the pair is not a crosspoint of the frame.
  virtual int sdiTake(const PortAddress& output, const PortAddress& input) = 0;
  // The audio take; `passthrough` is the device port path of the source the
  // route status shows on the output's destination, or empty.
  virtual bool audioTake(const PortAddress& output, const PortAddress& input, const std::string& passthrough) = 0;
  // The audio meter of a multiviewer PiP, and the layout of a multiviewer
  // head. A frame without a multiviewer refuses them.
  virtual bool meterTake(const PortAddress& output, const PortAddress& input) { return false; }
  virtual bool layoutTake(const PortAddress& output, const PortAddress& input) { return false; }
  // The SRAM copy of the tables is what a restart puts back, so it must
  // hold what the frame has answered for: from holdTableSaves on, the words
  // the takes change wait in memory, and saveHeldTables writes them just
  // before the answer goes out. A kill in between leaves the SRAM on the
  // routes that were answered, which the route controller also holds.
  virtual void holdTableSaves() {}
  virtual void saveHeldTables() {}

  // ---- flush ----
  // Writes the audio crosspoint table to the boards: always when forced,
  // else only when it changed. False when the link did not take it.
  virtual bool flushAudioXpt(bool force) = 0;
  // Writes the SDI crosspoint table; false when the link did not take it.
  // `mask` gets the lane mask of the trigger.
  virtual bool updateSDIXpts(uint32_t& mask) = 0;
  // The same, with a frame FPGA register (as readRegister) read in the same
  // link exchange, after the table: one wait for both. `read` false when the
  // word was not read that way (the caller reads it on its own).
  virtual bool updateSDIXptsAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value, bool& read) {
    read = false;
    return updateSDIXpts(mask);
  }
  // The forced audio table, then the SDI table with the register look, in
  // one link exchange where the frame can. False when either table was not
  // taken; the caller flushes both again.
  virtual bool writeTablesAndRead(uint32_t& mask, uint16_t block, uint32_t address, uint32_t& value, bool& read) {
    read = false;
    mask = 0;
    return flushAudioXpt(true) && updateSDIXptsAndRead(mask, block, address, value, read);
  }
  // The trigger's lane mask and then its go word, the go word only when the
  // mask was taken. `goTaken` tells whether the go word was taken.
  virtual bool writeTriggerAndGo(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                                 uint32_t goAddress, uint32_t go, bool& goTaken) {
    goTaken = false;
    if (!writeRegister(maskBlock, maskAddress, mask)) return false;
    goTaken = writeRegister(goBlock, goAddress, go);
    return true;
  }
  // writeTriggerAndGo for a take's flush: the changed embedded-audio mux
  // registers may ride behind the go word in the same exchange, written only
  // when the mask and the go word were taken; finishFlush then has none
  // left to write. By default the mux is left to finishFlush.
  virtual bool writeTriggerGoAndMux(uint16_t maskBlock, uint32_t maskAddress, uint32_t mask, uint16_t goBlock,
                                    uint32_t goAddress, uint32_t go, bool& goTaken) {
    return writeTriggerAndGo(maskBlock, maskAddress, mask, goBlock, goAddress, go, goTaken);
  }
  // The rest of a flush: audio mux from SRAM, multiviewer crosspoint cache,
  // cable drivers, the pending audio flag resets.
  virtual void finishFlush() = 0;
  // True on frames whose crosspoints are triggered by the MicroBlaze
  // crosspoint processor rather than by the frame FPGA's trigger register.
  virtual bool microBlazePresent() const = 0;

  // ---- frame FPGA registers (link lane 0, device 0) ----
  // False when the link read or write failed.
  virtual bool readRegister(uint16_t block, uint32_t address, uint32_t& value) = 0;
  virtual bool writeRegister(uint16_t block, uint32_t address, uint32_t value) = 0;

  // ---- status and description ----
  // The input text recorded for an output port text; empty when none.
  virtual std::string getPortStatus(const std::string& output) const = 0;
  // Appends the board slots of the frame's port model.
  virtual void getFrameConfig(Frame& frame) = 0;

  struct MixerPools {
    int units = 0;
    int inputs = 0;
    int outputs = 0;
    int third = 0;
  };
  virtual MixerPools mixerPools() const = 0;

  struct Layout {
    std::string name;  // layout file name
    int id = 0;
  };
  // Reloads the system PiP file and the layout list; the layouts.
  virtual std::vector<Layout> reloadLayouts() { return {}; }
};

}  // namespace zorvix::router
