#pragma once
// A router as other programs see it on the bus: a frame of slots, each slot
// holding ports, each port carrying channels.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

struct PortType {
  PortType() = default;
  explicit PortType(const std::string& name) : name(name) {}
  virtual ~PortType() = default;
  std::string name;
};

class PortChannel : public AbstractJSONBackedData {
 public:
  PortChannel() = default;
  explicit PortChannel(const std::string& id) : id(id) {}
  ~PortChannel() override = default;

  int loadFromJSON(const cJSON* json) override;
  // {"id"}
  cJSON* toJSON() const override;

  std::string id = "ch1";
  std::string routerMatrixConnection;
};

class Port : public AbstractJSONBackedData {
 public:
  Port() = default;
  // One channel "ch1".
  Port(const std::string& id, const std::string& typeName);
  Port(const std::string& id, const std::string& typeName, const std::string& channelId);
  // Channels prefix + "1" .. prefix + count.
  Port(const std::string& id, const std::string& typeName, const std::string& channelPrefix,
       unsigned channelCount);
  ~Port() override = default;

  // "name[index]" with one channel "ch1".
  static Port makeIndexed(const std::string& name, const std::string& typeName, int index);

  int loadFromJSON(const cJSON* json) override;
  // {"type", "id", "channel": [...]}
  cJSON* toJSON() const override;

  PortType type;
  std::string id;
  std::vector<PortChannel> channels;
};

class Slot : public AbstractJSONBackedData {
 public:
  Slot() = default;
  explicit Slot(const std::string& id) : id(id) {}
  ~Slot() override = default;

  int loadFromJSON(const cJSON* json) override;
  // {"populated", "id", "port": [...]}; "port" only when populated.
  cJSON* toJSON() const override;

  // Ports name[1] .. name[count], each with one channel "ch1".
  void addPorts(const std::string& name, const std::string& typeName, unsigned count);
  // Ports name[first] .. name[first + count - 1], each with channels
  // prefix + "1" .. prefix + channelCount.
  void addPortRange(const std::string& name, const std::string& typeName, int first, unsigned count,
                    const std::string& channelPrefix, unsigned channelCount);
  // Ports name[first] .. name[first + count - 1], each with one channel "ch1".
  void addPortRangeOfType(const std::string& name, const std::string& typeName, int first, unsigned count);

  bool populated = false;
  std::string id;
  std::vector<Port> ports;
};

class Frame : public AbstractJSONBackedData {
 public:
  Frame() = default;
  ~Frame() override = default;

  int loadFromJSON(const cJSON* json) override;
  // {"id", "slot": [...]}
  cJSON* toJSON() const override;

  std::string id;
  std::vector<Slot> slots;
};

// The index of a port id "name[index]".
struct IndexedPortName {
  explicit IndexedPortName(const std::string& portId);
  virtual ~IndexedPortName() = default;

  int index = 0;
  bool valid = false;
};
