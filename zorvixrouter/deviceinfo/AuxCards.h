#pragma once
// The description's AUX card positions and AUX audio sizes, with the
// lookups the board models use to decide how AUX ports are driven. A slot is
// named by its slot name, a card by its index (0 AUXA, 1 AUXB). A lookup
// that finds no slot, card or entry gives false, 0 or an empty text and
// creates nothing; a slot read from a file may hold any number of cards.
#include <cstdint>
#include <string>
#include <vector>

#include "zorvixrouter/deviceinfo/AudioInfo.h"
#include "zorvixrouter/deviceinfo/AuxInfo.h"

namespace zorvix::deviceinfo {

class AuxCards {
 public:
  // The first slot with that name; null when none.
  AUXInfoSlot* findSlot(const std::string& slot);
  const AUXInfoSlot* findSlot(const std::string& slot) const;

  // The card's configured type; empty when it is empty or "None", or the
  // card does not exist.
  static std::string getAuxCardType(const AUXInfoSlot& slot, int card);
  bool isAuxCardMadi(const std::string& slot, int card) const;
  // False unless the port name holds "AUX"; then card AUXA or AUXB by name.
  bool isAuxPortMadi(const std::string& slot, const std::string& portName) const;
  bool isAuxCardConfigured(const std::string& slot, int card) const;
  // The card's changed flag.
  bool getAuxCardFlag(const std::string& slot, int card) const;

  // Kind 1, 2 or 3 of the card's type; 0 when unknown.
  int getAuxCardKind(const std::string& slot, int card) const;
  bool auxCardHasOutput(const std::string& slot, int card) const;
  bool auxCardHasInput(const std::string& slot, int card) const;
  // Audio channels of the card: its type's count, or for MADI cards 64 or
  // 56 by the AUX audio size (0 when the slot has no such entry).
  int getAuxCardChannels(const std::string& slot, int card) const;

  // ---- AUX audio sizes ("slot2.AUXA") -------------------------------------------
  void addAudioInfo(const std::string& id, int32_t size);
  // True when the first entry with that id changed; false when none has it.
  bool setAudioInfoSize(const std::string& id, int32_t value);
  void setAudioInfoConfig(const std::string& id, const std::string& text);
  // The OR of the size flags of the slot's AUXA and AUXB entries.
  uint32_t getAudioSizeForSlot(const std::string& slot) const;
  // 64 when "<slot>.<cardId>" has a non-zero iosize, 56 when zero, 0 when absent.
  int getAuxAudioChannelCount(const std::string& slot, const std::string& cardId) const;

  std::vector<AUXInfoSlot> slots;
  std::vector<AudioInfo> audioSizes;

 private:
  AudioInfo* findAudioInfo(const std::string& id);
  const AudioInfo* findAudioInfo(const std::string& id) const;
  // The configured type of an existing card, empty otherwise.
  std::string cardType(const std::string& slot, int card) const;
};

}  // namespace zorvix::deviceinfo
