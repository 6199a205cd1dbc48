/*
 * Turns AUX card state and the frame's slot names into port records and side lists, and answers
 * port queries by slot name. A card's kind becomes a port shape, which is appended when a record
 * is built and added or removed per direction on later updates. Change flags in aux decide which
 * cards an update touches and are cleared at its end. The reset methods walk the name table and
 * skip numbers below 1, so they need the table set first. The remaining calls mostly find the
 * record by id and forward to it.
 */
#include "zorvixrouter/deviceinfo/PortTables.h"

#include <utility>

#include "zorvixrouter/deviceinfo/VideoFormatTables.h"

namespace zorvix::deviceinfo {

namespace {

const char* const kCardNames[2] = {"AUXA", "AUXB"};

// The port shape of an AUX card kind: video type, audio channels, prefix
// and audio type. Analogue cards carry video only, so their one channel is
// named "1"; MADI cards carry audio only.
struct CardPortShape {
  const char* video;
  int audio;
  const char* prefix;
  const char* audioType;
};

// On false the shape is left unset and must not be read. Kind 1 ignores the channel count, while
// kind 3 with 8 channels gives "sdi" plus audio ch1 to ch8.
bool shapeOfKind(int kind, int channels, CardPortShape& shape) {
  switch (kind) {
    case 3: shape = {"sdi", channels, "ch", "audio"}; return true;
    case 1: shape = {"sdi", 0, "", ""}; return true;
    case 2: shape = {"", channels, "ch", "audio"}; return true;
    default: return false;
  }
}

}  // namespace

PortTables::PortTables(boards::SlotNameTable slotNames, BoardPresence hasBoard)
    : slotNames_(std::move(slotNames)), hasBoard_(std::move(hasBoard)) {}

int PortTables::slotCount() const {
  int count = 0;
  for (const auto& entry : slotNames_.namesByNumber()) {
    if (entry.first >= 1) ++count;
  }
  return count;
}

// The card must be 0 or 1, as it indexes the name array unchecked.
void PortTables::addCardPorts(boards::ZorvixSlot& slot, int card, bool update) const {
  const std::string name = kCardNames[card];
  CardPortShape shape;
  // A kind without a shape has no ports: an update drops both directions under the card name,
  // while a build has nothing to remove.
  if (!shapeOfKind(aux.getAuxCardKind(slot.id, card), aux.getAuxCardChannels(slot.id, card), shape)) {
    if (update) slot.removeAuxPortPair(name);
    return;
  }
  // Card 1 gives "AUXB-out" and then "AUXB-in"; the output is handled first.
  const std::pair<std::string, bool> ports[] = {{name + "-out", aux.auxCardHasOutput(slot.id, card)},
                                                {name + "-in", aux.auxCardHasInput(slot.id, card)}};
  for (const auto& [base, present] : ports) {
    if (!update) {
      if (present) slot.addAuxPorts("hdbnc", base, 1, shape.video, shape.audio, shape.prefix, shape.audioType);
    } else if (present) {
      slot.addAuxCardPorts("hdbnc", base, shape.video, shape.audio, shape.prefix, shape.audioType);
    } else {
      slot.removeAuxPort(base);
    }
  }
}

void PortTables::buildSlotPorts(boards::ZorvixSlot& slot) const {
  slot.addPorts("hdbnc", "out", 16, "sdi", 16, "ch", "audio");
  slot.addPorts("hdbnc", "in", 16, "sdi", 16, "ch", "audio");
  // Neither board presence nor change flags matter here, and the flags stay set for the next
  // update.
  for (int card = 0; card < 2; ++card) addCardPorts(slot, card, false);
}

bool PortTables::updatePortTables(bool force) {
  bool rebuilt = false;
  std::vector<AUXInfoSlot*> passed;
  for (auto& slot : slots) {
    // A record under a name the frame does not know (read from a foreign
    // file) is no slot of this frame: never drive another slot's board for it.
    const int number = slotNames_.findSlotIndex(slot.id);
    // Calling an empty std::function throws, so it is tested first; without one no slot is
    // updated, even with force. A slot skipped here keeps its flags, so its change is picked up
    // once a board is present.
    if (number < 1 || !hasBoard_ || !hasBoard_(number)) continue;
    AUXInfoSlot* cards = aux.findSlot(slot.id);
    // With force a slot without a card entry still goes on, which is why the pointer is tested
    // again below.
    if (!force && !(cards && cards->anyChanged())) continue;
    if (cards) passed.push_back(cards);
    for (int card = 0; card < 2; ++card) {
      // Without force the unchanged card of a changed slot keeps its ports as they are.
      if (!force && !aux.getAuxCardFlag(slot.id, card)) continue;
      addCardPorts(slot, card, true);
      rebuilt = true;
    }
  }
  // Flags are cleared only after the whole pass: two records with the same id share one card
  // entry, and clearing it early would make the second one be skipped.
  for (AUXInfoSlot* cards : passed) cards->clearChanged();
  return rebuilt;
}

void PortTables::resetSfpInfo() {
  // Emptied first, so a repeated reset replaces the entries instead of doubling them.
  sfpInfo.clear();
  for (const auto& [number, name] : slotNames_.namesByNumber()) {
    if (number < 1) continue;
    for (int n = 1; n <= 16; ++n) sfpInfo.emplace_back(name + ".SFP" + std::to_string(n), "SDI Video");
  }
}

void PortTables::resetAudioInfo() {
  aux.audioSizes.clear();
  for (const auto& [number, name] : slotNames_.namesByNumber()) {
    if (number < 1) continue;
    aux.addAudioInfo(name + ".AUXA", 0);
    aux.addAudioInfo(name + ".AUXB", 0);
  }
}

// Earlier values are dropped. The size is the count of names, so slot numbers running from 1
// without gaps each have a place.
void PortTables::resetSlotReferences() { slotReferences.assign(static_cast<std::size_t>(slotCount()), 0); }

int32_t PortTables::getSlotReference(const std::string& slot) const {
  const int number = slotNames_.findSlotIndex(slot);
  // The number is 1-based: with three references, 3 reads index 2 and 4 gives 0. Testing below 1
  // first keeps a negative number from wrapping in the cast.
  if (number < 1 || static_cast<std::size_t>(number) > slotReferences.size()) return 0;
  return slotReferences[number - 1];
}

uint32_t PortTables::getSlotReferenceMask(int slotIndex) const {
  // Takes a 0-based index, unlike the slot number used in the lookup above.
  if (slotIndex < 0 || static_cast<std::size_t>(slotIndex) >= slotReferences.size()) return 0;
  return slotReferences[slotIndex] != 0 ? 0x1FF01FFu : 0u;
}

VideoFormatInfo PortTables::getPortVideoFormat(const std::string& slot, const std::string& port) const {
  return getFormatGeometry(getPortStringParam(slot, port, "video_signal"));
}

bool PortTables::setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key,
                                    uint32_t code) {
  // The key picks the name table and is also the parameter written, so an unfamiliar key stores an
  // audio signal name under itself.
  const std::string text = key == "video_signal" ? getSignalFormatName(code) : getAudioSignalName(code);
  return setPortStringParam(slot, port, key, text);
}

bool PortTables::applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                                const std::string& key, int value) {
  boards::ZorvixSlot* record = findSlot(slot);
  // False means either an unknown slot or no change; callers cannot tell them apart.
  if (!record) return false;
  if (key == "signal") {
    return record->setPortChannelString(port, channel, "signal", getAudioSignalName(static_cast<uint32_t>(value)));
  }
  return record->setPortChannelParam(port, channel, key, value);
}

int PortTables::getAudioDelayPorts(const std::string& slot, std::vector<std::string>& names) const {
  // Cleared before the lookup, so an unknown slot leaves no names from an earlier call.
  names.clear();
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->listInputPorts(names) : 0;
}

void PortTables::setSlotSoftware(const std::string& slot, const std::string& text) {
  if (boards::ZorvixSlot* record = findSlot(slot)) {
    record->software = text;
    record->revision = "0";
  }
}

// The pointer leads into the slots vector and is invalid once that vector reallocates, so it must
// not be kept across additions.
boards::ZorvixSlot* PortTables::findSlot(const std::string& slot) {
  for (auto& record : slots) {
    if (record.id == slot) return &record;
  }
  return nullptr;
}

const boards::ZorvixSlot* PortTables::findSlot(const std::string& slot) const {
  // Casting const away is sound because the other overload only reads, and the result is const
  // again.
  return const_cast<PortTables*>(this)->findSlot(slot);
}

std::string PortTables::getPortChannelParam(const std::string& slot, const std::string& port,
                                            const std::string& channel, const std::string& group,
                                            const std::string& key) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->getPortChannelString(port, channel, group, key) : std::string();
}

uint32_t PortTables::getChannelPairWord(const std::string& slot, const std::string& port,
                                        const std::string& channel) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->getPortChannelPairWord(port, channel) : 0;
}

uint32_t PortTables::getChannelGroupWord(const std::string& slot, const std::string& port,
                                         const std::string& channel) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->getPortToneWord(port, channel) : 0;
}

int PortTables::getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                               std::string& type) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  // For an unknown slot, delays and type keep what the caller passed in; only the 0 tells that
  // nothing was read.
  return record ? record->getPortChannels(port, delays, type) : 0;
}

uint32_t PortTables::getPortTpgParam(const std::string& slot, const std::string& port,
                                     const std::string& key) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->getPortTpgWord(port, key) : 0;
}

bool PortTables::setPortIntParam(const std::string& slot, const std::string& port, const std::string& key,
                                 int value) {
  boards::ZorvixSlot* record = findSlot(slot);
  return record && record->setPortParam(port, key, value);
}

int PortTables::getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  // An unknown slot gives -1 here, not the 0 of the word getters.
  return record ? record->getPortParam(port, key) : -1;
}

std::string PortTables::getPortStringParam(const std::string& slot, const std::string& port,
                                           const std::string& key) const {
  const boards::ZorvixSlot* record = findSlot(slot);
  return record ? record->getPortStringParam(port, key) : std::string();
}

bool PortTables::setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                                    const std::string& text) {
  boards::ZorvixSlot* record = findSlot(slot);
  return record && record->setPortStringParam(port, key, text);
}

int PortTables::setPortTiming(const std::string& slot, const std::string& port, const std::string& key,
                              int value) {
  boards::ZorvixSlot* record = findSlot(slot);
  // An unknown slot gives 3, so a nonzero result does not by itself mean the reading was taken.
  return record ? record->updateTimingReading(port, key, value) : 3;
}

}  // namespace zorvix::deviceinfo
