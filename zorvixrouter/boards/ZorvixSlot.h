#pragma once
// One slot of the frame in the device description: the board in it and its
// ports. Ports named with "AUX" ("AUXA-out[1]") live in the auxiliary list
// (the AUX card ports), all others in the port list; every by-name operation
// looks in the list the name belongs to, and an unknown port gets the
// neutral answer (false, -1, "", 0, 3) and changes nothing.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"
#include "zorvixrouter/boards/ZorvixPort.h"

namespace zorvix::boards {

class ZorvixSlot : public AbstractJSONBackedData {
 public:
  ZorvixSlot() = default;
  explicit ZorvixSlot(std::string slotName) : id(std::move(slotName)) {}
  ~ZorvixSlot() override = default;

  // "id", "boardtype", "assembly", "software", "rev"; "ports" and "auxports"
  // replace their lists, keeping the items that load. -1 for a non-object.
  int loadFromJSON(const cJSON* item) override;
  // {"id", "boardtype", "assembly", "software", "rev", "ports", "auxports"}
  cJSON* toJSON() const override;
  // {"ports": [{"channels": [{"id", "category", "gain"}..]}..]}: every port
  // (portIndex < 0) or one, with every audio channel (channelIndex < 0) or
  // one; an index out of range gives {"data": "NOT FOUND"} in its place.
  cJSON* portsToJSON(int portIndex, int channelIndex) const;

  // ---- structure -------------------------------------------------------------
  // Appends ports <type>[1..count] to the port or auxiliary list.
  void addPorts(const std::string& connectorType, const std::string& type, int count,
                const std::string& sdiCategory, int audioCount, const std::string& prefix,
                const std::string& audioCategory);
  void addAuxPorts(const std::string& connectorType, const std::string& type, int count,
                   const std::string& sdiCategory, int audioCount, const std::string& prefix,
                   const std::string& audioCategory);
  // Gives every port of the port list count audio channels.
  void setAllPortsAudioChannels(int count, const std::string& prefix, const std::string& category);
  // The AUX card port <type>[1]: an existing one is updated in place;
  // otherwise it is placed AUXA-out, AUXA-in, AUXB-out, AUXB-in. Types other
  // than these four are not added once AUX ports exist.
  void addAuxCardPorts(const std::string& connectorType, const std::string& type,
                       const std::string& sdiCategory, int audioCount, const std::string& prefix,
                       const std::string& audioCategory);
  void removeAuxPort(const std::string& type);
  // Removes <name>-in and <name>-out.
  void removeAuxPortPair(const std::string& name);
  // Board type "blank", no ports.
  void clear();
  // Ids of the ports, then the AUX ports, whose type contains "in".
  int listInputPorts(std::vector<std::string>& ids) const;
  bool isControlOrPowerBoard() const;
  bool hasMultiChannelPorts() const;

  ZorvixPort* findPort(const std::string& portName);
  const ZorvixPort* findPort(const std::string& portName) const;

  // ---- by name (see ZorvixPort) ----------------------------------------------------
  bool setPortParam(const std::string& port, const std::string& key, int value);
  int getPortParam(const std::string& port, const std::string& key) const;
  bool setPortStringParam(const std::string& port, const std::string& key, const std::string& text);
  std::string getPortStringParam(const std::string& port, const std::string& key) const;
  int updateTimingReading(const std::string& port, const std::string& key, int value);
  bool setPortChannelParam(const std::string& port, const std::string& channel,
                           const std::string& key, int value);
  // -1 unless group is "audio".
  int getPortChannelParam(const std::string& port, const std::string& channel,
                          const std::string& group, const std::string& key) const;
  // Only key "signal".
  bool setPortChannelString(const std::string& port, const std::string& channel,
                            const std::string& key, const std::string& text);
  // "" unless group is "audio" and key "signal".
  std::string getPortChannelString(const std::string& port, const std::string& channel,
                                   const std::string& group, const std::string& key) const;
  bool setPortAllChannelsParam(const std::string& port, const std::string& key, int value);
  int getPortChannelDelay(const std::string& port, int n) const;
  // The delays of the audio channels in order and the port's type; the count.
  int getPortChannels(const std::string& port, std::vector<int>& delays, std::string& type) const;
  uint32_t getPortChannelPairWord(const std::string& port, const std::string& channel) const;
  uint32_t getPortToneWord(const std::string& port, const std::string& channel) const;
  uint32_t getPortTpgWord(const std::string& port, const std::string& key) const;

  std::string id;
  std::string boardType = "hdbnc-io";
  std::string assembly = "slot";
  std::string software = "1.0";
  std::string revision = "a";
  std::vector<ZorvixPort> ports;
  std::vector<ZorvixPort> auxPorts;
};

}  // namespace zorvix::boards
