/*
 * Answers questions about AUX cards from two separate lists: the slots with their cards, and the
 * audio size entries. Type questions go through cardType(), whose empty text for a missing slot,
 * card or type makes the later table lookups give 0 and the yes/no answers false. Size questions
 * match an entry by its full id, the slot name plus ".AUXA" or ".AUXB".
 */
#include "zorvixrouter/deviceinfo/AuxCards.h"

#include "zorvixrouter/deviceinfo/AuxCardTypes.h"

namespace zorvix::deviceinfo {

// The result points into the slots vector, so adding or clearing slots makes it invalid.
AUXInfoSlot* AuxCards::findSlot(const std::string& slot) {
  for (auto& entry : slots) {
    if (entry.id == slot) return &entry;
  }
  return nullptr;
}

const AUXInfoSlot* AuxCards::findSlot(const std::string& slot) const {
  // The cast only reuses the search above, which modifies nothing; the result becomes const again
  // on return.
  return const_cast<AuxCards*>(this)->findSlot(slot);
}

std::string AuxCards::getAuxCardType(const AUXInfoSlot& slot, int card) {
  const AUXInfo* info = slot.card(card);
  if (!info || info->configuredType.empty() || info->configuredType == "None") return std::string();
  return info->configuredType;
}

std::string AuxCards::cardType(const std::string& slot, int card) const {
  const AUXInfoSlot* entry = findSlot(slot);
  return entry ? getAuxCardType(*entry, card) : std::string();
}

bool AuxCards::isAuxCardMadi(const std::string& slot, int card) const {
  // A substring test, so "MADI", "MADI-CU" and "MADI-OPTO" all match.
  return cardType(slot, card).find("MADI") != std::string::npos;
}

bool AuxCards::isAuxPortMadi(const std::string& slot, const std::string& portName) const {
  if (portName.find("AUX") == std::string::npos) return false;
  // A name with "AUX" but without "AUXA" counts as card 1.
  return isAuxCardMadi(slot, portName.find("AUXA") != std::string::npos ? 0 : 1);
}

bool AuxCards::isAuxCardConfigured(const std::string& slot, int card) const {
  return !cardType(slot, card).empty();
}

bool AuxCards::getAuxCardFlag(const std::string& slot, int card) const {
  const AUXInfoSlot* entry = findSlot(slot);
  const AUXInfo* info = entry ? entry->card(card) : nullptr;
  return info && info->changed;
}

int AuxCards::getAuxCardKind(const std::string& slot, int card) const {
  return AuxCardTypes::kind(cardType(slot, card));
}

bool AuxCards::auxCardHasOutput(const std::string& slot, int card) const {
  const int direction = AuxCardTypes::direction(cardType(slot, card));
  return direction == 1 || direction == 3;
}

bool AuxCards::auxCardHasInput(const std::string& slot, int card) const {
  const int direction = AuxCardTypes::direction(cardType(slot, card));
  return direction == 2 || direction == 3;
}

int AuxCards::getAuxCardChannels(const std::string& slot, int card) const {
  const int channels = AuxCardTypes::audioChannels(cardType(slot, card));
  // Only the MADI types have a table count above 16. Their 56 is not returned as it stands,
  // because the slot's size entry decides: card 0 of "slot2" with iosize 1 on "slot2.AUXA" gives
  // 64.
  if (channels <= 16) return channels;
  return getAuxAudioChannelCount(slot, card == 0 ? "AUXA" : "AUXB");
}

AudioInfo* AuxCards::findAudioInfo(const std::string& id) {
  for (auto& entry : audioSizes) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const AudioInfo* AuxCards::findAudioInfo(const std::string& id) const {
  return const_cast<AuxCards*>(this)->findAudioInfo(id);
}

void AuxCards::addAudioInfo(const std::string& id, int32_t size) { audioSizes.emplace_back(id, size); }

bool AuxCards::setAudioInfoSize(const std::string& id, int32_t value) {
  AudioInfo* entry = findAudioInfo(id);
  if (!entry || entry->iosize == value) return false;
  entry->iosize = value;
  return true;
}

void AuxCards::setAudioInfoConfig(const std::string& id, const std::string& text) {
  if (AudioInfo* entry = findAudioInfo(id)) entry->setConfig(text);
}

uint32_t AuxCards::getAudioSizeForSlot(const std::string& slot) const {
  const std::string auxA = slot + ".AUXA";
  const std::string auxB = slot + ".AUXB";
  uint32_t flags = 0;
  int matches = 0;
  for (const auto& entry : audioSizes) {
    if (entry.id != auxA && entry.id != auxB) continue;
    flags |= entry.getAudioSizeFlag();
    // Two matches end the scan, one for each card. With both sizes non-zero the result is 0x2000 |
    // 0x1000 = 0x3000.
    if (++matches == 2) break;
  }
  return flags;
}

int AuxCards::getAuxAudioChannelCount(const std::string& slot, const std::string& cardId) const {
  const AudioInfo* entry = findAudioInfo(slot + "." + cardId);
  if (!entry) return 0;
  return entry->iosize != 0 ? 64 : 56;
}

}  // namespace zorvix::deviceinfo
