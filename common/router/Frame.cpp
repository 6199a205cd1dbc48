/*
 * Converts a tree of frame, slots, ports and channels to and from JSON and builds the ports of a
 * slot. A frame, slot or port loads by clearing its list and handing each element of its array
 * member to the next level's loadFromJSON. toJSON walks down the same way and attaches each child
 * to its parent, which then owns it, while the caller owns the returned root. A missing or
 * non-array list loads as empty and is no error, because arrayMember gives null and
 * cJSON_ArrayForEach then runs zero times.
 */
#include "common/router/Frame.h"

#include <sstream>

#include "common/router/JsonReaders.h"

// ---- PortChannel ------------------------------------------------------------

int PortChannel::loadFromJSON(const cJSON* json) {
  getStringItem(json, "id", id);
  getStringItem(json, "routerMatrixConnection", routerMatrixConnection);
  return 0;
}

// routerMatrixConnection is read but not written, so it does not survive a round trip.
cJSON* PortChannel::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "id", id.c_str());
  return object;
}

// ---- Port -------------------------------------------------------------------

Port::Port(const std::string& portId, const std::string& typeName)
    : type(typeName), id(portId), channels{PortChannel("ch1")} {}

Port::Port(const std::string& portId, const std::string& typeName, const std::string& channelId)
    : type(typeName), id(portId), channels{PortChannel(channelId)} {}

Port::Port(const std::string& portId, const std::string& typeName, const std::string& channelPrefix,
           unsigned channelCount)
    : type(typeName), id(portId) {
  // A count of 0 leaves the port without channels, unlike the two constructors above.
  for (unsigned i = 1; i <= channelCount; ++i) channels.emplace_back(channelPrefix + std::to_string(i));
}

Port Port::makeIndexed(const std::string& name, const std::string& typeName, int index) {
  return Port(name + "[" + std::to_string(index) + "]", typeName);
}

int Port::loadFromJSON(const cJSON* json) {
  getStringItem(json, "type", type.name);
  getStringItem(json, "id", id);
  // Loading replaces the channels; without this a second load would append to the first, and a
  // "ch1" made by a constructor would remain.
  channels.clear();
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::arrayMember(json, "channel")) {
    PortChannel channel;
    if (channel.loadFromJSON(element) == 0) channels.push_back(channel);
  }
  return 0;
}

cJSON* Port::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "type", type.name.c_str());
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON* list = cJSON_AddArrayToObject(object, "channel");
  for (const auto& channel : channels) cJSON_AddItemToArray(list, channel.toJSON());
  return object;
}

// ---- Slot -------------------------------------------------------------------

int Slot::loadFromJSON(const cJSON* json) {
  ports.clear();
  // Only a JSON true counts; a missing member or the number 1 gives false. The ports are read
  // either way.
  populated = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, "populated"));
  getStringItem(json, "id", id);
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::arrayMember(json, "port")) {
    Port port;
    if (port.loadFromJSON(element) == 0) ports.push_back(port);
  }
  return 0;
}

cJSON* Slot::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddBoolToObject(object, "populated", populated);
  cJSON_AddStringToObject(object, "id", id.c_str());
  // Ports held by an unpopulated slot are left out of the output.
  if (populated) {
    cJSON* list = cJSON_AddArrayToObject(object, "port");
    for (const auto& port : ports) cJSON_AddItemToArray(list, port.toJSON());
  }
  return object;
}

void Slot::addPorts(const std::string& name, const std::string& typeName, unsigned count) {
  addPortRangeOfType(name, typeName, 1, count);
}

void Slot::addPortRange(const std::string& name, const std::string& typeName, int first, unsigned count,
                        const std::string& channelPrefix, unsigned channelCount) {
  // Set even for a count of 0, and the slot then writes its "port" array. Ports already present
  // are kept and the new ones follow, with no check for a repeated id.
  populated = true;
  for (unsigned i = 0; i < count; ++i) {
    // The sum is made in 64 bits: with first = 2147483647 and i = 1 the id ends in "[2147483648]",
    // where an int would overflow.
    ports.emplace_back(name + "[" + std::to_string(first + static_cast<int64_t>(i)) + "]", typeName,
                       channelPrefix, channelCount);
  }
}

void Slot::addPortRangeOfType(const std::string& name, const std::string& typeName, int first,
                              unsigned count) {
  populated = true;
  for (unsigned i = 0; i < count; ++i) {
    ports.emplace_back(name + "[" + std::to_string(first + static_cast<int64_t>(i)) + "]", typeName);
  }
}

// ---- Frame ------------------------------------------------------------------

int Frame::loadFromJSON(const cJSON* json) {
  slots.clear();
  getStringItem(json, "id", id);
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, routerjson::arrayMember(json, "slot")) {
    Slot slot;
    if (slot.loadFromJSON(element) == 0) slots.push_back(slot);
  }
  return 0;
}

cJSON* Frame::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON* list = cJSON_AddArrayToObject(object, "slot");
  for (const auto& slot : slots) cJSON_AddItemToArray(list, slot.toJSON());
  return object;
}

// ---- IndexedPortName --------------------------------------------------------

IndexedPortName::IndexedPortName(const std::string& portId) {
  const size_t open = portId.find('[');
  // At least two characters must follow the bracket. "in[7]" has open = 2 and size 5, so 4 >= 5 is
  // false and parsing goes on; "in[]" has size 4 and returns with index 0 and valid false.
  if (open == std::string::npos || open + 2 >= portId.size()) return;
  std::istringstream stream(portId.substr(open + 1));
  int value = 0;
  // Extraction stops at the first character that is not part of the number, so "12]" gives 12.
  // Text that does not start with a number, or a number beyond int, fails and leaves valid false.
  if (stream >> value) {
    index = value;
    valid = true;
  }
}
