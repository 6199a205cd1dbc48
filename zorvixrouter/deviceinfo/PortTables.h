#pragma once
// The description's slot records with their ports, and the lists built
// beside them: AUX cards and AUX audio sizes, SFP configuration and one
// reference value per slot. Ports are named by the naming grammar
//   slot "slot3" | "flex", port "in[12]" | "AUXB-out[1]", channel "ch7",
//   connection "slot3.in[12].audio.ch7", SFP "slot2.SFP16", AUX audio "slot2.AUXB".
//
// Slots are known by the frame's slot-name table. A slot name the table does
// not hold names no slot: its lookups give the neutral answer (0, -1, false,
// "", 3) and it is never taken for another slot.
//
// No lock of its own: the owner serialises the bus thread and the scanners.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zorvixrouter/boards/SlotNameTable.h"
#include "zorvixrouter/boards/ZorvixSlot.h"
#include "zorvixrouter/deviceinfo/AuxCards.h"
#include "zorvixrouter/deviceinfo/SFPInfo.h"
#include "zorvixrouter/deviceinfo/VideoFormatInfo.h"

namespace zorvix::deviceinfo {

class PortTables {
 public:
  using BoardPresence = std::function<bool(int slotNumber)>;

  // The frame's slot names (slot number n from 1 is slot index n - 1) and
  // whether the frame has a board in a slot number.
  PortTables(boards::SlotNameTable slotNames, BoardPresence hasBoard);

  // Physical slots of the frame.
  int slotCount() const;
  const boards::SlotNameTable& slotNames() const { return slotNames_; }
  // The frame's table, once it is known.
  void setSlotNames(boards::SlotNameTable names) { slotNames_ = std::move(names); }

  // Adds to a new slot record out[1..16] and in[1..16] (SDI "ch1" and audio
  // ch1..ch16 each) and the AUX card ports of its configured cards.
  void buildSlotPorts(boards::ZorvixSlot& slot) const;
  // Re-derives the AUX ports of every slot with a board whose cards changed
  // (all with force) and clears those slots' change flags. True when any
  // slot's AUX ports were re-derived.
  bool updatePortTables(bool force);

  // 16 SFP entries "<slot>.SFP<n>" ("SDI Video") and the AUX audio entries
  // "<slot>.AUXA" and "<slot>.AUXB" (iosize 0, "None") of every slot; one
  // reference 0 per slot.
  void resetSfpInfo();
  void resetAudioInfo();
  void resetSlotReferences();

  // The slot's reference value; 0 for an unknown slot or beyond the list.
  int32_t getSlotReference(const std::string& slot) const;
  // 0x1FF01FF when the reference value of slot index i is not 0, else 0.
  uint32_t getSlotReferenceMask(int slotIndex) const;

  // The line structure of the port's "video_signal"; empty when none.
  VideoFormatInfo getPortVideoFormat(const std::string& slot, const std::string& port) const;
  // "video_signal" from a board status code, any other key ("audio_signal")
  // from an audio signal state. True when the port's text changed.
  bool setPortVideoFormat(const std::string& slot, const std::string& port, const std::string& key,
                          uint32_t code);
  // "signal" sets the channel's signal text from an audio state; other keys
  // are channel settings. True when the channel changed.
  bool applyPortParam(const std::string& slot, const std::string& port, const std::string& channel,
                      const std::string& key, int value);
  // The slot's input port names; their count.
  int getAudioDelayPorts(const std::string& slot, std::vector<std::string>& names) const;
  // Software text and revision "0" of a slot record.
  void setSlotSoftware(const std::string& slot, const std::string& text);

  // ---- forwarders to the slot record (neutral answer for an unknown slot) ------
  std::string getPortChannelParam(const std::string& slot, const std::string& port,
                                  const std::string& channel, const std::string& group,
                                  const std::string& key) const;
  uint32_t getChannelPairWord(const std::string& slot, const std::string& port,
                              const std::string& channel) const;
  uint32_t getChannelGroupWord(const std::string& slot, const std::string& port,
                               const std::string& channel) const;
  int getChannelList(const std::string& slot, const std::string& port, std::vector<int>& delays,
                     std::string& type) const;
  uint32_t getPortTpgParam(const std::string& slot, const std::string& port, const std::string& key) const;
  bool setPortIntParam(const std::string& slot, const std::string& port, const std::string& key, int value);
  int getPortIntParam(const std::string& slot, const std::string& port, const std::string& key) const;
  std::string getPortStringParam(const std::string& slot, const std::string& port,
                                 const std::string& key) const;
  bool setPortStringParam(const std::string& slot, const std::string& port, const std::string& key,
                          const std::string& text);
  int setPortTiming(const std::string& slot, const std::string& port, const std::string& key, int value);

  // The first slot record with that name; null when none.
  boards::ZorvixSlot* findSlot(const std::string& slot);
  const boards::ZorvixSlot* findSlot(const std::string& slot) const;

  std::vector<boards::ZorvixSlot> slots;
  AuxCards aux;
  std::vector<SFPInfo> sfpInfo;
  std::vector<int32_t> slotReferences;

 private:
  // Adds or updates (update) or appends (build) one AUX card's ports.
  void addCardPorts(boards::ZorvixSlot& slot, int card, bool update) const;

  boards::SlotNameTable slotNames_;
  BoardPresence hasBoard_;
};

}  // namespace zorvix::deviceinfo
