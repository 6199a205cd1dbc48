#pragma once
// What the frame reads and changes of the device description: the slot
// records, the per-slot temperatures, the AUX audio records and port
// settings by slot and port name. Integer settings of an unknown slot, port
// or key read -1.
#include <cstdint>
#include <string>
#include <vector>

#include "zorvixrouter/boards/ZorvixSlot.h"

namespace zorvix::frame {

class FrameDeviceInfo {
 public:
  virtual ~FrameDeviceInfo() = default;

  // The slot records in description order.
  virtual std::vector<boards::ZorvixSlot>& slotRecords() = 0;
  // One temperature per slot (index slot - 1).
  virtual std::vector<int>& temperatures() = 0;

  virtual int getPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key) = 0;
  // Non-zero when the stored value changed.
  virtual int setPortIntParam(const std::string& slotName, const std::string& portName, const std::string& key,
                              int value) = 0;

  virtual void setFrameTypeName(int frameId) = 0;
  // The slot's software text; its assembly text becomes "0".
  virtual void setSlotSoftware(const std::string& slotName, const std::string& text) = 0;
  virtual void clearAudioInfo() = 0;
  virtual void addAudioInfo(const std::string& name, int size) = 0;
  virtual bool isAuxPortMadi(const std::string& slotName, const std::string& portName) = 0;
  // 0x1FF01FF when the slot's reference flag is set, else 0.
  virtual uint32_t getSlotReferenceMask(int slotIndex, int laneIndex) = 0;
};

}  // namespace zorvix::frame
