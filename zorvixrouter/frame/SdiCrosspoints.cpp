// The frame's SDI crosspoint: the logical table and triggers, their SRAM
// copy, the take of one output/input pair and the multiviewer source codes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/hardware/QSLIMsg.h"
#include "zorvixrouter/hardware/SdiXptTable.h"

namespace zorvix::frame {

namespace {

constexpr const char* kSdiBlock = "sdi_xpt";
constexpr const char* kAudioBlock = "audio_xpt";
// Input codes fill the low 12 bits of a crosspoint word. The trigger sits above them in bits 12
// and 13, so this mask also strips the trigger from a stored word.
constexpr uint32_t kCodeMask = 0xFFF;

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Packs the logical input and trigger of one output into a table word: code 0x025 with trigger 2
// gives 0x2025. An unrouted or out-of-range input gives the plain disconnect code, with no trigger
// bits. The output is not checked here, so callers pass one below sdiOutputCount.
uint32_t ZorvixFrame::sdiShadowWord(uint32_t output) const {
  const uint16_t input = sdiXpt_[output];
  if (input == kUnrouted || input >= variant_->sdiInputCount || input >= variant_->hwInput.size())
    return variant_->disconnectInput & kCodeMask;
  return (variant_->hwInput[input] & kCodeMask) | uint32_t(triggers_[output] & 3) << 12;
}

// Needs a variant, which both callers check first. The words come from the logical table and
// triggers, not from sdiShadow_, so the shadow has no say in what is sent.
std::vector<uint32_t> ZorvixFrame::buildHardwareTable(uint32_t& triggerMask) const {
  router::SdiXptTable table = router::buildSdiXptTable(*variant_, sdiXpt_.data(), triggers_.data());
  triggerMask = table.triggerMask;
  return std::move(table.words);
}

// Returns true only when the link answers 1. The read flag of `look` is cleared before anything
// can fail, so an early return cannot leave an old value looking fresh.
bool ZorvixFrame::sendHardwareTable(const std::vector<uint32_t>& words, RegisterLook* look) {
  if (look) look->read = false;
  if (!parts_.link) return false;
  // An oversized table is never cut short: its count drops to 0, since part of a table would leave
  // the remaining outputs on their old routes.
  const uint32_t count = words.size() <= router::QSLIMsg::kMaxWords ? uint32_t(words.size()) : 0;
  router::QSLIMsg msg(router::QSLIMsg::kWrite, router::ZorvixQSLIDirect::kOrigin, 0, 0, kSdiXptBlock, 0,
                      words.data(), count);
  if (!look) return parts_.link->qsliSend(&msg) == 1;
  return parts_.link->qsliSendWithRead(&msg, look->block, look->address, look->value, look->read) == 1;
}

// The mask starts as the trigger mask of the table and then gains the low four bits from
// updateXpt2, which runs even when the table write failed. A frame without a variant has nothing
// to write and reports success with mask 0.
bool ZorvixFrame::writeSDIXpts(uint32_t& mask, RegisterLook* look) {
  mask = 0;
  if (look) look->read = false;
  if (!variant_) return true;
  const bool written = sendHardwareTable(buildHardwareTable(mask), look);
  mask |= updateXpt2() & 0xF;
  return written;
}

// Sends the audio words, the SDI table and the optional register read as one transfer list.
// Without a variant or link it falls back to the two separate writes, where the SDI part runs only
// if the audio flush succeeded.
bool ZorvixFrame::writeTables(uint32_t& mask, RegisterLook* look) {
  if (!variant_ || !parts_.link) return flushAudioXpt(true) && writeSDIXpts(mask, look);
  mask = 0;
  if (look) look->read = false;
  using Write = qsliq::Frontend::Write;
  std::vector<Write> list;
  uint32_t audioCount = 0;
  const uint32_t* audio = audioFlushWords(audioCount);
  // The audio words are cut into runs of at most kMaxWords, each addressed by its offset in the
  // block; the last run takes what remains.
  for (uint32_t address = 0; address < audioCount; address += router::QSLIMsg::kMaxWords) {
    list.push_back({0, 0, kAudioXptBlock, address, audio + address,
                    std::min(audioCount - address, router::QSLIMsg::kMaxWords)});
  }
  // The SDI table is queued right after the audio runs, so this count is also the index of its
  // result.
  const size_t audioWrites = list.size();
  // The list holds bare pointers to this table and to `word` below, so both must stay alive and
  // unmoved until the transfer returns.
  const std::vector<uint32_t> table = buildHardwareTable(mask);
  // A table too long for one message is not sent, as sendHardwareTable has it.
  const bool sendTable = !table.empty() && table.size() <= router::QSLIMsg::kMaxWords;
  if (sendTable) list.push_back({0, 0, kSdiXptBlock, 0, table.data(), uint32_t(table.size())});
  uint32_t word = 0;
  if (look) list.push_back({0, 0, look->block, look->address, nullptr, 1, &word});
  std::vector<int> results(list.size(), 0);
  parts_.link->qsliTransferList(list.data(), list.size(), results.data(), false);
  // Here 0 means success, unlike the 1 of qsliSend. With no audio runs queued the test is true, so
  // an empty flush counts as taken.
  const bool audioTaken = std::all_of(results.begin(), results.begin() + std::ptrdiff_t(audioWrites),
                                      [](int rv) { return rv == 0; });
  audioClean_ = audioTaken;
  const bool tableTaken = !sendTable || results[audioWrites] == 0;
  // The read was queued last, which is why its result is at the back. The value is copied out only
  // on success; otherwise `look` stays marked unread.
  if (look && results.back() == 0) {
    look->value = word;
    look->read = true;
  }
  mask |= updateXpt2() & 0xF;
  return audioTaken && tableTaken;
}

// Changes the logical table, the shadow and the SRAM copy together, but sends nothing to the
// hardware. That takes a later writeSDIXpts or writeTables. A rejected output or input changes
// nothing.
bool ZorvixFrame::setSDIXpt(int output, int input) {
  if (!variant_ || output < 0 || uint32_t(output) >= variant_->sdiOutputCount) {
    std::printf("setSDIXpt error : output %d out of range\n", output);
    return false;
  }
  uint16_t stored;
  // kDisconnect counts as a disconnect only when the frame has too few inputs for it to be a real
  // input number. On a larger frame it routes that input, and only kUnrouted disconnects.
  if (input == kUnrouted || (input == kDisconnect && variant_->sdiInputCount <= kDisconnect)) {
    stored = kUnrouted;
  } else if (input < 0 || uint32_t(input) >= variant_->sdiInputCount) {
    std::printf("setSDIXpt error : input %d out of range\n", input);
    return false;
  } else {
    stored = uint16_t(input);
  }
  sdiXpt_[size_t(output)] = stored;
  // The logical table is indexed by output, while the shadow and SRAM are indexed by the hardware
  // position of that output. Mixing the two would save the route under another output.
  const uint32_t index = variant_->hwOutput[size_t(output)];
  const uint32_t word = sdiShadowWord(uint32_t(output));
  if (index < sdiShadow_.size()) sdiShadow_[index] = word;
  saveTableWord(kSdiBlock, index, word);
  return true;
}

// While saves are held, words are collected per index, so several changes to one output cost a
// single SRAM write of the last word. Any block other than the SDI one is filed as audio.
void ZorvixFrame::saveTableWord(const char* block, uint32_t index, uint32_t word) {
  if (!parts_.sram) return;
  if (!holdSaves_) {
    parts_.sram->setWord(block, index, word);
    return;
  }
  (std::strcmp(block, kSdiBlock) == 0 ? heldSdiWords_ : heldAudioWords_)[index] = word;
}

// Ends the hold and writes out what was collected. The flag drops first, so later saveTableWord
// calls go straight to SRAM; a second call does nothing.
void ZorvixFrame::saveHeldTables() {
  if (!holdSaves_) return;
  holdSaves_ = false;
  if (parts_.sram) {
    for (const auto& [index, word] : heldSdiWords_) parts_.sram->setWord(kSdiBlock, index, word);
    for (const auto& [index, word] : heldAudioWords_) parts_.sram->setWord(kAudioBlock, index, word);
    // These slots were noted by the audio mux restore while saves were held. A slot whose board
    // has gone since is skipped.
    for (const int slot : heldMuxSlots_) {
      if (boards::ZorvixIOB* board = getBoard(slot)) board->saveAudioMux(*parts_.sram);
    }
  }
  heldSdiWords_.clear();
  heldAudioWords_.clear();
  heldMuxSlots_.clear();
  saveXpt2ToSRAM();
}

// Updates the trigger and the shadow word but not SRAM. loadSDIXptFromSRAM zeroes the triggers, so
// after a load they have to be set again, as updateOutputTriggers does from the description.
void ZorvixFrame::setSDITrigger(int output, int trigger) {
  if (!variant_ || output < 0 || uint32_t(output) >= variant_->sdiOutputCount || trigger < 0 || trigger > 3) return;
  triggers_[size_t(output)] = uint8_t(trigger);
  const uint32_t index = variant_->hwOutput[size_t(output)];
  if (index < sdiShadow_.size()) sdiShadow_[index] = sdiShadowWord(uint32_t(output));
}

void ZorvixFrame::setTriggerByPort(const boards::PortAddress& port, int trigger) {
  if (trigger < 0 || trigger > 3) return;
  bool valid = false;
  const int output = getSDIXptIO(port, valid);
  if (valid) setSDITrigger(output, trigger);
}

// Reads the "trigger" parameter of each output from the description. A value outside 0 to 3 is
// ignored further down, which leaves the earlier trigger in force.
void ZorvixFrame::updateOutputTriggers() {
  if (!parts_.description) return;
  auto apply = [&](int slot, const char* type, int n, const std::string& portName) {
    boards::PortAddress port;
    boards::clearPortAddress(port);
    port.slot = slot;
    std::snprintf(port.type, sizeof port.type, "%s", type);
    port.index = n;
    setTriggerByPort(port, parts_.description->getPortIntParam(slotNames_.getSlotNameOrUnknown(slot), portName,
                                                                "trigger"));
  };
  for (int slot = 1; slot <= getSlotCount(); ++slot) {
    for (int n = 1; n <= 16; ++n) apply(slot, "out", n, "out[" + std::to_string(n) + "]");
    if (boards::ZorvixIOB* board = getBoard(slot)) {
      // The parameter is always named with index 1, but the port carries the board's current mux
      // position, because that decides which crosspoint output the AUX port uses.
      apply(slot, "AUXA-out", board->getAuxAMuxPosition(), "AUXA-out[1]");
      apply(slot, "AUXB-out", board->getAuxBMuxPosition(), "AUXB-out[1]");
    }
  }
}

// Gives the logical crosspoint number of a port. A fitted board decides for itself; an empty slot
// uses the plain layout of 16 ports per slot, followed by one AUXA and AUXB pair per slot. In a
// 9-slot frame, out[5] of slot 2 is 20 and AUXB of slot 2 is 147. The plain layout does not check
// ranges, so callers check the result.
int ZorvixFrame::getSDIXptIO(const boards::PortAddress& port, bool& valid) const {
  if (std::strcmp(port.type, "disconnect") == 0) {
    valid = true;
    return kDisconnect;
  }
  const int slotCount = getSlotCount();
  if (boards::ZorvixIOB* board = getBoard(port.slot)) return board->GetSDIXptIO(port, slotCount, valid);
  valid = true;
  if (std::strcmp(port.type, "out") == 0 || std::strcmp(port.type, "in") == 0)
    return (port.slot - 1) * 16 + port.index - 1;
  if (startsWith(port.type, "AUXA-")) return slotCount * 16 + (port.slot - 1) * 2;
  if (startsWith(port.type, "AUXB-")) return slotCount * 16 + (port.slot - 1) * 2 + 1;
  valid = false;
  return -1;
}

namespace {

// A take names a physical port: a slot of the frame, ports 1-16 or the one
// AUX port of each kind.
bool isTakeablePort(const boards::PortAddress& port, int slotCount) {
  if (port.slot < 1 || port.slot > slotCount) return false;
  if (std::strcmp(port.type, "out") == 0 || std::strcmp(port.type, "in") == 0)
    return port.index >= 1 && port.index <= 16;
  // The type text is not judged here: an unknown type with index 1 passes and is left to
  // getSDIXptIO.
  return port.index == 1;
}

}  // namespace

// Takes one pair: both ports are resolved and checked before the first change, so a refused take
// leaves the tables as they were. The crosspoint table itself is not sent here; the caller still
// has to write it.
bool ZorvixFrame::handleSDIXptSwitch(const HeadOutputs& headOutputs, const boards::PortAddress& port,
                                     const boards::PortAddress& inPort, int flags) {
  boards::logTagged("zmix", "handleSDIXptSwitch | OUT - %s | IN - %s\n", port.text, inPort.text);
  if (!variant_) return false;
  const int slotCount = getSlotCount();
  bool validOut = false;
  const int out = isTakeablePort(port, slotCount) ? getSDIXptIO(port, validOut) : -1;
  validOut = validOut && out >= 0 && uint32_t(out) < variant_->sdiOutputCount;
  const bool isOut = std::strcmp(port.type, "out") == 0;
  const bool isFlexOutput = isOut && port.slot == 9;
  // The low byte counts ports downwards and the slot starts at bit 16: port 5 of slot 3 gives
  // 0x0003000B.
  const uint32_t cableDriverWord = uint32_t((16 - port.index) & 0xFF) | uint32_t(port.slot) << 16;

  bool isMultiviewerOutput = false;
  if (validOut) {
    char name[160];
    std::snprintf(name, sizeof name, "%s.%s[%d]", slotNames_.getSlotNameOrUnknown(port.slot).c_str(), port.type,
                  port.index);
    isMultiviewerOutput = headOutputs.count(name) != 0;
    // An output that feeds a multiviewer head is left alone unless bit 0 of the flags is set. The
    // call still reports success, since skipping it is intended.
    if (isMultiviewerOutput && !(flags & 1)) return true;
  }

  const bool disconnect = std::strcmp(inPort.type, "disconnect") == 0;
  bool validIn = false;
  // A disconnect keeps this value, which setSDIXpt accepts on a frame of any size, unlike
  // kDisconnect.
  int in = kUnrouted;
  if (!disconnect) {
    in = isTakeablePort(inPort, slotCount) ? getSDIXptIO(inPort, validIn) : -1;
    validIn = validIn && in >= 0 && uint32_t(in) < variant_->sdiInputCount;
  } else {
    validIn = true;
  }
  const bool isFlexInput = std::strcmp(inPort.type, "in") == 0 && inPort.slot == 9;
  if (!validOut || !validIn) return false;

  setPortSource(port.text, inPort.text);
  setSDIXpt(out, in);
  // Slot 9 outputs also go through the second crosspoint, which numbers its ports from 0 and needs
  // to know whether the source is on slot 9 too.
  if (isFlexOutput) setXpt2(isFlexInput, port.index - 1, inPort.index - 1);
  if (isOut)
    setCableDriverMute(headOutputs, disconnect ? int(kUnrouted) : in, out, cableDriverWord, isMultiviewerOutput, port);
  if (parts_.description) {
    char portName[96];
    std::snprintf(portName, sizeof portName, "%s[%d]", port.type, port.index);
    if (parts_.description->getPortIntParam(slotNames_.getSlotNameOrUnknown(port.slot), portName, "lsync_enable") ==
        0) {
      // With line sync explicitly set to 0, every audio channel of the output is queued for a flag
      // reset. A negative first channel means the port has no audio to queue.
      const int first = getAudioIOForChannel1(port);
      if (first >= 0)
        for (int c = 0; c < boards::getPortChannelCount(port); ++c) pendingFlagResets_.insert(first + c);
    }
  }
  applyImpliedAudioRouting(port, inPort);
  std::fflush(stdout);
  return true;
}

// Lets a caller test a source by the same port and range checks as a take, without changing a
// route. A disconnect counts as a valid source.
bool ZorvixFrame::isSDIInputPort(const boards::PortAddress& port) const {
  if (std::strcmp(port.type, "disconnect") == 0) return true;
  if (!variant_ || !isTakeablePort(port, getSlotCount())) return false;
  bool valid = false;
  const int in = getSDIXptIO(port, valid);
  return valid && in >= 0 && uint32_t(in) < variant_->sdiInputCount;
}

// Only the audio table is written through to SRAM here. The write is limited to the smaller of the
// frame's audio size and the shadow, so it cannot read past the array.
void ZorvixFrame::resetXpts() {
  std::fill(sdiXpt_.begin(), sdiXpt_.end(), kUnrouted);
  std::fill(triggers_.begin(), triggers_.begin() + std::min<size_t>(triggers_.size(), getSDIOutputCount()), 0);
  audioShadow_.fill(kAudioUnrouted);
  if (parts_.sram) parts_.sram->writeBlock(kAudioBlock, 0, std::min(getAudioXptSize(), kAudioShadowWords),
                                           audioShadow_.data());
}

// Both signature words must match. The third header word, the marker, is not part of the test.
bool ZorvixFrame::isSRAMHeaderValid() const {
  return parts_.sram && parts_.sram->getWord(router::ZorvixSRAMInterface::kHeaderBlock, 0) ==
                            router::ZorvixSRAMInterface::kHead &&
         parts_.sram->getWord(router::ZorvixSRAMInterface::kHeaderBlock, 1) == router::ZorvixSRAMInterface::kHigh;
}

void ZorvixFrame::writeSRAMHeader() {
  if (!parts_.sram) return;
  const uint32_t header[3] = {router::ZorvixSRAMInterface::kHead, router::ZorvixSRAMInterface::kHigh,
                              router::ZorvixSRAMInterface::kMarkerOff};
  parts_.sram->writeBlock(router::ZorvixSRAMInterface::kHeaderBlock, 0, 3, header);
}

// Rebuilds the logical table by turning the saved hardware codes back into input numbers. When
// `text` is given, the restored pairs are appended to it.
void ZorvixFrame::loadSDIXptFromSRAM(std::string* text) {
  if (!variant_ || !parts_.sram) return;
  std::map<uint32_t, uint16_t> inputOfCode;
  for (uint32_t i = 0; i < variant_->sdiInputCount && i < variant_->hwInput.size(); ++i)
    inputOfCode.emplace(variant_->hwInput[i] & kCodeMask, uint16_t(i));
  // emplace keeps the lowest input when two share a code, but this assignment overrides, so the
  // disconnect code always restores as unrouted.
  inputOfCode[variant_->disconnectInput & kCodeMask] = kUnrouted;

  const uint32_t words = std::min<uint32_t>(variant_->sdiXptWordCount, uint32_t(sdiShadow_.size()));
  // Masking drops the saved trigger bits, so 0x2025 becomes 0x025 and can be found in the code
  // map.
  for (uint32_t j = 0; j < words; ++j) sdiShadow_[j] = parts_.sram->getWord(kSdiBlock, j) & kCodeMask;
  char pair[32];
  for (uint32_t j = 0; j < variant_->sdiOutputCount; ++j) {
    const uint32_t index = variant_->hwOutput[j];
    // An output whose hardware position lies beyond the loaded words has no saved route and is
    // treated as disconnected.
    const uint32_t code = index < words ? sdiShadow_[index] : variant_->disconnectInput & kCodeMask;
    auto it = inputOfCode.find(code);
    if (it == inputOfCode.end()) {
      boards::logTagged("sram", "sdi_xpt word %u (0x%03X) of output %u names no input: output restored disconnected", index,
                code, j);
      sdiXpt_[j] = kUnrouted;
      // The shadow is corrected along with the logical table so that both agree; the SRAM word is
      // left as it was read.
      if (index < words) sdiShadow_[index] = variant_->disconnectInput & kCodeMask;
    } else {
      sdiXpt_[j] = it->second;
    }
    triggers_[j] = 0;
    if (text) {
      std::snprintf(pair, sizeof pair, "%3.3u:%3.3d ", j, sdiXpt_[j] == kUnrouted ? kDisconnect : sdiXpt_[j]);
      *text += pair;
    }
  }
  if (text) *text += "\n";
  const uint32_t audioWords = std::min(getAudioXptSize(), kAudioShadowWords);
  parts_.sram->readBlock(kAudioBlock, 0, audioWords, audioShadow_.data());
}

void ZorvixFrame::dumpSDIXptStatus(std::string& text) {
  if (!variant_) return;
  char pair[32];
  text += "SDI XPT STATUS (out:in):\n";
  for (uint32_t i = 0; i < variant_->sdiOutputCount; ++i) {
    std::snprintf(pair, sizeof pair, "%3.3u:%3.3d ", i, sdiXpt_[i] == kUnrouted ? kDisconnect : sdiXpt_[i]);
    text += pair;
    if (i % 8 == 7) text += "\n";
  }
  // The second list shows the same routes as hardware positions and input codes, for comparison
  // with register values. Both lists break after every eighth pair.
  text += "\n\nSDI HW XPT STATUS (out:in):\n";
  for (uint32_t i = 0; i < variant_->sdiOutputCount; ++i) {
    const uint16_t input = sdiXpt_[i];
    const uint32_t code = input == kUnrouted || input >= variant_->hwInput.size() ? variant_->disconnectInput
                                                                                  : variant_->hwInput[input];
    std::snprintf(pair, sizeof pair, "%3.3u:%3.3u ", uint32_t(variant_->hwOutput[i]), code);
    text += pair;
    if (i % 8 == 7) text += "\n";
  }
  text += "\n";
  dumpXpt2Status(text);
}

// Packs index, device and lane into 11 bits: lane 3, device 1, index 5 gives 0x0D5. Index has to
// stay below 16 and device below 4 for the fields not to overlap. An empty slot or unknown port
// returns -1 with `valid` false.
int ZorvixFrame::getFclSourceCode(int lane, const boards::PortAddress& inPort, bool& valid) const {
  valid = false;
  if (std::strcmp(inPort.type, "in") != 0 && !startsWith(inPort.type, "AUXA-") && !startsWith(inPort.type, "AUXB-"))
    return -1;
  boards::ZorvixIOB* board = getBoard(inPort.slot);
  if (!board) return -1;
  char name[96];
  std::snprintf(name, sizeof name, "%s[%d]", inPort.type, inPort.index);
  const int device = board->getInputPortDevice(name);
  const int index = board->getInputPortIndex(name);
  if (device < 0 || index < 0) return -1;
  valid = true;
  return (index | (lane & 0x1F) << 6 | device << 4) & 0x7FF;
}

}  // namespace zorvix::frame
