/*
 * Keeps the description of one slot in memory, converts it to and from cJSON trees, and gives
 * access to its ports by name. Loading and the add methods fill two vectors of ports, one for
 * ordinary and one for AUX ports. The by-name methods all go through findPort, which picks the
 * vector from the name, and then hand the work to the port found. Pointers from findPort point
 * into those vectors, so they must not be kept across a call that adds, removes or reloads ports.
 */
#include "zorvixrouter/boards/ZorvixSlot.h"

#include <algorithm>
#include <utility>

#include "zorvixrouter/boards/JsonFields.h"

namespace zorvix::boards {

namespace {

// A missing or non-array member leaves the list as it was, while an empty array empties it.
// Callers that reload a slot therefore keep the old ports when the key is absent.
void loadPortList(const cJSON* item, const char* key, std::vector<ZorvixPort>& list) {
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(item, key);
  if (!cJSON_IsArray(array)) return;
  list.clear();
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, array) {
    // Constructed anew for each element, so members absent from one element start from the
    // defaults and not from the previous port's values.
    ZorvixPort port;
    if (port.loadFromJSON(element) == 0) list.push_back(std::move(port));
  }
}

// The caller owns the returned array; each port's tree passes to it when added.
cJSON* portListToJSON(const std::vector<ZorvixPort>& list) {
  cJSON* array = cJSON_CreateArray();
  for (const auto& port : list) cJSON_AddItemToArray(array, port.toJSON());
  return array;
}

cJSON* notFound() {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "data", "NOT FOUND");
  return object;
}

cJSON* channelSummary(const ZorvixPortChannel& channel) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "id", channel.id.c_str());
  cJSON_AddStringToObject(object, "category", channel.category.c_str());
  cJSON_AddNumberToObject(object, "gain", channel.gain);
  return object;
}

// A negative index selects every audio channel. It is tested first so that the cast to size_t sees
// only values of zero or more; index 2 on a port with two channels fails the size test and yields
// the placeholder.
cJSON* portChannelsToJSON(const ZorvixPort& port, int channelIndex) {
  cJSON* object = cJSON_CreateObject();
  cJSON* channels = cJSON_AddArrayToObject(object, "channels");
  if (channelIndex < 0) {
    for (const auto& channel : port.audioChannels) cJSON_AddItemToArray(channels, channelSummary(channel));
  } else if (static_cast<std::size_t>(channelIndex) < port.audioChannels.size()) {
    cJSON_AddItemToArray(channels, channelSummary(port.audioChannels[channelIndex]));
  } else {
    cJSON_AddItemToArray(channels, notFound());
  }
  return object;
}

}  // namespace

int ZorvixSlot::loadFromJSON(const cJSON* item) {
  if (!cJSON_IsObject(item)) return -1;
  readString(item, "id", id);
  // The older spelling is replaced on load, so the rest of the code has one name to compare with
  // and toJSON writes the new one.
  if (readString(item, "boardtype", boardType) && boardType == "hdbnc-io-myob") {
    boardType = "hdbnc-io-miob";
  }
  readString(item, "assembly", assembly);
  readString(item, "software", software);
  readString(item, "rev", revision);
  loadPortList(item, "ports", ports);
  loadPortList(item, "auxports", auxPorts);
  return 0;
}

cJSON* ZorvixSlot::toJSON() const {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "id", id.c_str());
  cJSON_AddStringToObject(object, "boardtype", boardType.c_str());
  cJSON_AddStringToObject(object, "assembly", assembly.c_str());
  cJSON_AddStringToObject(object, "software", software.c_str());
  cJSON_AddStringToObject(object, "rev", revision.c_str());
  cJSON_AddItemToObject(object, "ports", portListToJSON(ports));
  cJSON_AddItemToObject(object, "auxports", portListToJSON(auxPorts));
  return object;
}

// Covers the ordinary port list only, not the AUX ports. A bad port index puts the placeholder
// directly in "ports", while a bad channel index puts it in that port's "channels".
cJSON* ZorvixSlot::portsToJSON(int portIndex, int channelIndex) const {
  cJSON* object = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(object, "ports");
  if (portIndex < 0) {
    for (const auto& port : ports) cJSON_AddItemToArray(list, portChannelsToJSON(port, channelIndex));
  } else if (static_cast<std::size_t>(portIndex) < ports.size()) {
    cJSON_AddItemToArray(list, portChannelsToJSON(ports[portIndex], channelIndex));
  } else {
    cJSON_AddItemToArray(list, notFound());
  }
  return object;
}

void ZorvixSlot::addPorts(const std::string& connectorType, const std::string& type, int count,
                          const std::string& sdiCategory, int audioCount, const std::string& prefix,
                          const std::string& audioCategory) {
  // Numbering starts at 1 on every call instead of continuing from the list, so a second call with
  // the same type repeats the numbers. Each port is given the slot's id as it is now, so the id
  // has to be set beforehand.
  for (int i = 1; i <= count; ++i) {
    ports.emplace_back(connectorType, type, i, sdiCategory, audioCount, prefix, audioCategory, id);
  }
}

void ZorvixSlot::addAuxPorts(const std::string& connectorType, const std::string& type, int count,
                             const std::string& sdiCategory, int audioCount, const std::string& prefix,
                             const std::string& audioCategory) {
  for (int i = 1; i <= count; ++i) {
    auxPorts.emplace_back(connectorType, type, i, sdiCategory, audioCount, prefix, audioCategory, id);
  }
}

void ZorvixSlot::setAllPortsAudioChannels(int count, const std::string& prefix, const std::string& category) {
  for (auto& port : ports) {
    // Ports that already have the wanted number of channels are skipped, which keeps their present
    // channel settings, even if the prefix or category differs. A negative count is compared as 0,
    // since a plain cast would turn it into a huge size.
    if (port.audioChannels.size() != static_cast<std::size_t>(std::max(count, 0))) {
      port.rebuildAudioChannels(count, prefix, category, id);
    }
  }
}

void ZorvixSlot::addAuxCardPorts(const std::string& connectorType, const std::string& type,
                                 const std::string& sdiCategory, int audioCount, const std::string& prefix,
                                 const std::string& audioCategory) {
  // Matching by type before building a new port keeps one entry per type: a repeated call updates
  // the entry and leaves its place in the list unchanged.
  for (auto& port : auxPorts) {
    if (port.type == type) {
      port.update(connectorType, type, 1, sdiCategory, audioCount, prefix, audioCategory, id);
      return;
    }
  }
  ZorvixPort port(connectorType, type, 1, sdiCategory, audioCount, prefix, audioCategory, id);
  if (auxPorts.empty()) {
    auxPorts.push_back(std::move(port));
  } else if (type == "AUXA-out") {
    auxPorts.insert(auxPorts.begin(), std::move(port));
  } else if (type == "AUXA-in") {
    const bool afterAuxBOut = auxPorts.front().type == "AUXB-out";
    auxPorts.insert(afterAuxBOut ? auxPorts.begin() + 1 : auxPorts.begin(), std::move(port));
  } else if (type == "AUXB-out" || type == "AUXB-in") {
    auxPorts.push_back(std::move(port));
  }
}

void ZorvixSlot::removeAuxPort(const std::string& type) {
  auto it = std::find_if(auxPorts.begin(), auxPorts.end(),
                         [&type](const ZorvixPort& port) { return port.type == type; });
  // Erasing end() is undefined, so an absent type must be caught here; this lets removeAuxPortPair
  // run when only one of the two ports exists.
  if (it != auxPorts.end()) auxPorts.erase(it);
}

void ZorvixSlot::removeAuxPortPair(const std::string& name) {
  removeAuxPort(name + "-in");
  removeAuxPort(name + "-out");
}

// The id, assembly, software and revision texts keep their values; only the board type and the
// ports are reset.
void ZorvixSlot::clear() {
  boardType = "blank";
  ports.clear();
  auxPorts.clear();
}

// Ids are appended without clearing the vector, so the returned count covers this call alone and
// can be less than ids.size().
int ZorvixSlot::listInputPorts(std::vector<std::string>& ids) const {
  int count = 0;
  for (const auto* list : {&ports, &auxPorts}) {
    for (const auto& port : *list) {
      if (port.type.find("in") != std::string::npos) {
        ids.push_back(port.id);
        ++count;
      }
    }
  }
  return count;
}

bool ZorvixSlot::isControlOrPowerBoard() const {
  return boardType == "pwr" || boardType == "ctrl-io" || boardType == "ctrl-12ru";
}

// Judges by the first ordinary port alone, so the answer holds for the board only while its ports
// have equal channel counts, as setAllPortsAudioChannels leaves them.
bool ZorvixSlot::hasMultiChannelPorts() const {
  return !ports.empty() && ports.front().audioChannels.size() > 1;
}

ZorvixPort* ZorvixSlot::findPort(const std::string& portName) {
  // "AUX" anywhere in the name sends the search to the AUX list alone; an ordinary port with such
  // an id would not be found.
  auto& list = portName.find("AUX") != std::string::npos ? auxPorts : ports;
  for (auto& port : list) {
    if (port.id == portName) return &port;
  }
  return nullptr;
}

const ZorvixPort* ZorvixSlot::findPort(const std::string& portName) const {
  // Dropping const is valid only as long as the other overload modifies nothing; the result
  // becomes const again on return.
  return const_cast<ZorvixSlot*>(this)->findPort(portName);
}

bool ZorvixSlot::setPortParam(const std::string& port, const std::string& key, int value) {
  ZorvixPort* p = findPort(port);
  // The null test must come first. False means either an unknown port or a refusal by the port
  // itself, and the caller cannot tell which.
  return p && p->setParam(key, value);
}

int ZorvixSlot::getPortParam(const std::string& port, const std::string& key) const {
  const ZorvixPort* p = findPort(port);
  return p ? p->getParam(key) : -1;
}

bool ZorvixSlot::setPortStringParam(const std::string& port, const std::string& key, const std::string& text) {
  ZorvixPort* p = findPort(port);
  return p && p->setStringParam(key, text);
}

std::string ZorvixSlot::getPortStringParam(const std::string& port, const std::string& key) const {
  const ZorvixPort* p = findPort(port);
  return p ? p->getStringParam(key) : std::string();
}

int ZorvixSlot::updateTimingReading(const std::string& port, const std::string& key, int value) {
  ZorvixPort* p = findPort(port);
  // An unknown port reports kJumping, the same value a caller could get for an unsettled reading.
  return p ? p->updateTimingReading(key, value) : TimingDebounce::kJumping;
}

bool ZorvixSlot::setPortChannelParam(const std::string& port, const std::string& channel,
                                     const std::string& key, int value) {
  ZorvixPort* p = findPort(port);
  return p && p->setChannelParam(channel, key, value);
}

int ZorvixSlot::getPortChannelParam(const std::string& port, const std::string& channel,
                                    const std::string& group, const std::string& key) const {
  const ZorvixPort* p = findPort(port);
  if (!p || group != "audio") return -1;
  return p->getChannelParam(channel, key);
}

bool ZorvixSlot::setPortChannelString(const std::string& port, const std::string& channel,
                                      const std::string& key, const std::string& text) {
  ZorvixPort* p = findPort(port);
  // The key is checked before the port is touched, so any key but "signal" changes nothing.
  return p && key == "signal" && p->setChannelSignal(channel, text);
}

std::string ZorvixSlot::getPortChannelString(const std::string& port, const std::string& channel,
                                             const std::string& group, const std::string& key) const {
  const ZorvixPort* p = findPort(port);
  if (!p || group != "audio" || key != "signal") return std::string();
  return p->getChannelSignal(channel);
}

bool ZorvixSlot::setPortAllChannelsParam(const std::string& port, const std::string& key, int value) {
  ZorvixPort* p = findPort(port);
  return p && p->setAllChannelsParam(key, value);
}

int ZorvixSlot::getPortChannelDelay(const std::string& port, int n) const {
  const ZorvixPort* p = findPort(port);
  // 0 for an unknown port looks the same as a channel without delay.
  return p ? p->getChannelDelay(n) : 0;
}

// Delays are appended to whatever the vector holds. A return of 0 has two meanings: for an unknown
// port type stays untouched, for a port without audio channels it is set.
int ZorvixSlot::getPortChannels(const std::string& port, std::vector<int>& delays, std::string& type) const {
  const ZorvixPort* p = findPort(port);
  if (!p) return 0;
  for (const auto& channel : p->audioChannels) delays.push_back(channel.delay);
  type = p->type;
  return static_cast<int>(p->audioChannels.size());
}

uint32_t ZorvixSlot::getPortChannelPairWord(const std::string& port, const std::string& channel) const {
  const ZorvixPort* p = findPort(port);
  // An unknown port gives the word 0, as in the two word getters below, so callers that need to
  // tell the cases apart should use findPort first.
  return p ? p->getChannelPairWord(channel) : 0;
}

uint32_t ZorvixSlot::getPortToneWord(const std::string& port, const std::string& channel) const {
  const ZorvixPort* p = findPort(port);
  return p ? p->getToneWord(channel) : 0;
}

uint32_t ZorvixSlot::getPortTpgWord(const std::string& port, const std::string& key) const {
  const ZorvixPort* p = findPort(port);
  return p ? p->getTpgWord(key) : 0;
}

}  // namespace zorvix::boards
