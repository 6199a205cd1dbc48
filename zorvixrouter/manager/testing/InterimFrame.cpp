/*
 * Keeps the logical input of each SDI output and the audio routing words in memory, and mirrors
 * them to SRAM and the frame FPGA. A route change reaches SRAM at once, but the FPGA only when
 * updateSDIXpts() sends the whole table; audio waits for flushAudioXpt(), which looks at the dirty
 * flag. init() has to run first, because until then the tables are empty and every output counts
 * as out of range. Nothing here locks, so callers on several threads must serialise their calls.
 */
#include "zorvixrouter/manager/testing/InterimFrame.h"

#include <cstdio>
#include <map>

#include "zorvixrouter/hardware/SdiXptTable.h"

namespace zorvix::router {

namespace {
constexpr const char* kSdiBlock = "sdi_xpt";
constexpr const char* kAudioBlock = "audio_xpt";
}  // namespace

InterimFrame::InterimFrame(const FrameVariant& variant, ZorvixSRAMInterface& sram, ZorvixQSLIDirect* link)
    : variant_(variant), sram_(sram), link_(link) {}

void InterimFrame::init() {
  inputs_.assign(variant_.sdiOutputCount, kDisconnect);
  triggers_.assign(variant_.sdiOutputCount, 0);
  audio_.assign(variant_.audioXptWordCount, kAudioUnrouted);
}

std::string InterimFrame::slotReport(int slotCount) const {
  std::string report;
  char line[64];
  for (int slot = 1; slot <= slotCount; ++slot) {
    // No board is known, so slot 1 reads "1: 00000000 (r65535)".
    std::snprintf(line, sizeof line, "%d: %8.8X (r%d)\n", slot, 0u, 65535);
    report += line;
  }
  return report;
}

uint32_t InterimFrame::hardwareWord(uint32_t input) const {
  // Input 255 gets the disconnect word because it lies past the variant's inputs, which holds for
  // up to 255 of them.
  if (input >= variant_.sdiInputCount || input >= variant_.hwInput.size()) return variant_.disconnectInput & 0xFFF;
  return variant_.hwInput[input] & 0xFFF;
}

bool InterimFrame::setSDIXpt(uint32_t output, uint32_t input) {
  if (output >= inputs_.size()) {
    std::printf("setSDIXpt error : output %d out of range\n", int(output));
    return false;
  }
  if (input != kDisconnect && input >= variant_.sdiInputCount) {
    std::printf("setSDIXpt error : input %d out of range\n", int(input));
    return false;
  }
  inputs_[output] = uint16_t(input);
  if (output < variant_.hwOutput.size()) {
    // The low 12 bits select the input and the trigger sits above them: input word 0x045 with
    // trigger 2 gives 0x2045. A disconnected output carries no trigger.
    const uint32_t word =
        input == kDisconnect ? hardwareWord(input) : hardwareWord(input) | uint32_t(triggers_[output]) << 12;
    sram_.setWord(kSdiBlock, variant_.hwOutput[output], word);
  }
  return true;
}

void InterimFrame::resetXpts() {
  for (uint32_t output = 0; output < inputs_.size(); ++output) {
    triggers_[output] = 0;
    setSDIXpt(output, kDisconnect);
  }
  audio_.assign(variant_.audioXptWordCount, kAudioUnrouted);
  sram_.writeBlock(kAudioBlock, 0, uint32_t(audio_.size()), audio_.data());
  audioDirty_ = true;
}

void InterimFrame::loadSDIXptFromSRAM(std::string& dump) {
  std::map<uint32_t, uint16_t> logicalOf;
  // emplace keeps the first entry, so when two inputs share a word the lower one wins. The
  // disconnect word is assigned afterwards and overrides any input with the same word.
  for (uint32_t input = 0; input < variant_.sdiInputCount && input < variant_.hwInput.size(); ++input)
    logicalOf.emplace(variant_.hwInput[input] & 0xFFF, uint16_t(input));
  logicalOf[variant_.disconnectInput & 0xFFF] = kDisconnect;

  char entry[32];
  for (uint32_t output = 0; output < inputs_.size(); ++output) {
    triggers_[output] = 0;
    uint16_t input = kDisconnect;
    if (output < variant_.hwOutput.size()) {
      const uint32_t word = sram_.getWord(kSdiBlock, variant_.hwOutput[output]) & 0xFFF;
      const auto found = logicalOf.find(word);
      if (found != logicalOf.end()) {
        input = found->second;
      } else {
        // A word no input owns must not put some input on air.
        std::printf("loadSDIXptFromSRAM: output %u holds unknown input word %03X, restored disconnected\n",
                    unsigned(output), unsigned(word));
      }
    }
    inputs_[output] = input;
    // Output 7 on input 12 adds "007:012 "; the text is appended to whatever the caller's string
    // already holds.
    std::snprintf(entry, sizeof entry, "%3.3d:%3.3d ", int(output), int(input));
    dump += entry;
  }
  dump += "\n";
  sram_.readBlock(kAudioBlock, 0, uint32_t(audio_.size()), audio_.data());
  audioDirty_ = true;
}

uint32_t InterimFrame::updateSDIXpts() {
  std::vector<uint16_t> current(inputs_.size());
  // The table builder has its own marker for an unrouted output, so 255 is translated first.
  for (size_t i = 0; i < inputs_.size(); ++i) current[i] = inputs_[i] == kDisconnect ? kUnroutedInput : inputs_[i];
  const SdiXptTable table = buildSdiXptTable(variant_, current.data(), triggers_.data());
  if (link_ && !table.words.empty() && table.words.size() <= 512)
    link_->qsliSetArray(0, 0, kSdiXptBlock, 0, table.words.data(), uint32_t(table.words.size()), false);
  return table.triggerMask;
}

void InterimFrame::flushAudioXpt(bool force) {
  // The flag starts out true, so the first flush sends the table even if nothing was marked.
  if (!audioDirty_ && !force) return;
  if (link_ && !audio_.empty())
    link_->qsliSetArray(0, 0, kAudioXptBlock, 0, audio_.data(), uint32_t(audio_.size()), false);
  audioDirty_ = false;
}

}  // namespace zorvix::router
