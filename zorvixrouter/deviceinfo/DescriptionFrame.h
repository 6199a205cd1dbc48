#pragma once
// What the device description needs of the frame model it is attached to:
// the frame's name tables, its boards, the IP boards' settings that travel in
// deviceInfo.json, and the audio mixer whose partitions the file keeps.
//
// The description calls these with its lock held (except the mixer and the
// IP-board settings, which it reads before taking it), so an implementation
// must not wait here for a lock that its own threads hold while calling into
// the description.
#include <cjson/cJSON.h>

#include <map>
#include <memory>
#include <string>

#include "zorvixrouter/boards/NetAddress.h"
#include "zorvixrouter/boards/PTPInfo.h"
#include "zorvixrouter/boards/SlotNameTable.h"
#include "zorvixrouter/boards/ZorvixIOStream.h"
#include "zorvixrouter/boards/ZorvixIPSysPTP.h"
#include "zorvixrouter/deviceinfo/DescriptionMixer.h"

namespace zorvix::deviceinfo {

class DescriptionFrame {
 public:
  virtual ~DescriptionFrame() = default;

  // The frame's audio mixer; may be null.
  virtual std::shared_ptr<DescriptionMixer> mixer() = 0;
  // Slot number (from 1) <-> slot name, and fan index -> fan name.
  virtual void fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) = 0;

  // Boards by slot number (from 1).
  virtual bool hasBoard(int slotNumber) const = 0;
  // The board's type name ("hdbnc-io", "sfp-io", ...); "blank" without one.
  virtual std::string boardTypeName(int slotNumber) const = 0;
  // 1 HD-BNC I/O, 2 IP, 3 Kelpa, 4 SFP; 0 without a board.
  virtual int boardTypeCode(int slotNumber) const = 0;
  // The board adds its own member ("io_port", "ip_port", "vp_port") to a
  // slot object, or reads it back from one.
  virtual void addBoardMember(int slotNumber, cJSON* slotObject) = 0;
  virtual void readBoardMember(int slotNumber, const cJSON* slotObject) = 0;

  // The IP boards' settings: "pluffnet" and "pluffportptp" arrays (every
  // IP board's entries), the system settings and the system PTP settings.
  // New trees owned by the caller; null when the frame has none.
  virtual cJSON* ipSettings(const std::string& key) = 0;
  virtual cJSON* ipSystemSettings() = 0;
  virtual cJSON* systemPtpSettings() = 0;
  // Hands every element with an "id" to the IP board of the slot its first
  // dotted part names, with the key; other elements are skipped.
  virtual void applyIpSettings(const std::string& key, const cJSON* array) = 0;
  virtual void applySystemPtp(const cJSON* object) = 0;
  // The controller-CPU (XPT2) board's status, 1 when present: only the
  // 5-RU frame has one.
  virtual int controllerCpuStatus() { return 0; }

  // ---- what the IP-board handlers change, by slot name and port key ------
  // Called without the description lock. The frame copies what it is
  // given and hands out copies. A frame without IP boards answers "nothing
  // there": -1, false, the defaults.
  // The stream's index in the port's list of that direction (1 senders).
  virtual int addStream(const std::string& /*slot*/, const std::string& /*port*/, int /*direction*/,
                        const boards::ZorvixIOStream& /*stream*/) {
    return -1;
  }
  // The stream whose id is `portId` takes the values / is removed; true
  // when something changed.
  virtual bool updateStreamByPortId(const std::string& /*slot*/, const std::string& /*port*/, int /*direction*/,
                                    const std::string& /*portId*/, const boards::ZorvixIOStream& /*stream*/) {
    return false;
  }
  virtual bool deleteStreamByPortId(const std::string& /*slot*/, const std::string& /*port*/, int /*direction*/,
                                    const std::string& /*portId*/) {
    return false;
  }
  virtual uint32_t getEmberPort() { return 9095; }
  // True when the value changed.
  virtual bool setEmberPort(uint32_t /*port*/) { return false; }
  virtual boards::ZorvixIPSysPTP getSystemPTP() { return {}; }
  virtual bool setSystemPTP(const boards::ZorvixIPSysPTP& /*settings*/) { return false; }
  // False without that IP-board port.
  virtual bool getPortPTP(const std::string& /*slot*/, const std::string& /*port*/, boards::PTPInfo& /*out*/) {
    return false;
  }
  virtual bool setPortPTP(const std::string& /*slot*/, const std::string& /*port*/,
                          const boards::PTPInfo& /*settings*/) {
    return false;
  }
  virtual bool getPortNetAddress(const std::string& /*slot*/, const std::string& /*port*/,
                                 boards::NetAddress& /*out*/) {
    return false;
  }
  virtual bool setPortNetAddress(const std::string& /*slot*/, const std::string& /*port*/,
                                 const boards::NetAddress& /*address*/) {
    return false;
  }
};

}  // namespace zorvix::deviceinfo
