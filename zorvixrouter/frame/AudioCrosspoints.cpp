// The frame's audio crosspoint (one word per audio output naming its input
// and its transition), the embedded-audio mux of the board outputs, and the
// frame's part of the cable-driver mutes.
#include <cstdio>
#include <cstring>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame {

namespace {

constexpr const char* kAudioBlock = "audio_xpt";
// Applied with AND, this clears bits 2 to 15, the transition type and duration, and keeps the
// input in the upper half and the two lowest bits.
constexpr uint32_t kKeepInputAndLowBits = 0xFFFF0003;
// Clears only the duration in bits 2 to 11. Bits 12 to 15 stay, so a type 5, which also uses bit
// 12, survives a change of duration.
constexpr uint32_t kKeepInputTypeAndLowBits = 0xFFFFF003;
constexpr int kLaneIndexes = 384;
constexpr int kMixerInputs = 128;      // crosspoint outputs feeding the mixer
constexpr int kMixerOutputs = 64;      // mixer outputs, crosspoint inputs
constexpr int kMixerDirectOuts = 128;  // direct outputs, crosspoint inputs

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Builds the port id under which parameters are looked up: type out with index 3 gives out[3].
std::string portName(const boards::PortAddress& port) {
  return std::string(port.type) + "[" + std::to_string(port.index) + "]";
}

// Types normally sit in bits 13 to 15, so type 2 gives 0x4000. Type 5 has no code of its own
// there: it becomes 0x3000, which is type 1 with bit 12 set as well.
uint32_t transitionTypeCode(int type) { return type == 5 ? 3u << 12 : uint32_t(type) << 13 & 0xE000; }

bool skippedSlot(const boards::ZorvixSlot& slot) { return slot.boardType == "blank" || slot.isControlOrPowerBoard(); }

}  // namespace

// Maps a port to its crosspoint index, or -1 when it has none. Ports that are outputs of the
// crosspoint yield an output index and the others an input index, so the caller must know which
// side it asked for.
int ZorvixFrame::getAudioIO(const boards::PortAddress& port) const {
  if (!variant_) return -1;
  if (port.slot > 0) {
    const int lane = getLaneForSlot(port.slot);
    boards::ZorvixIOB* board = getBoard(port.slot);
    if (lane < 0 || !board) return -1;
    // A channel beyond the port's own would index another port's (or lane's) audio.
    if (port.channel < 1 || port.channel > boards::getPortChannelCount(port)) return -1;
    const int base = board->getAudioBase(port);
    if (base < 0) return -1;
    // Lane 1, base 0, channel 1 lands on index 0, as 384 + 0 + 1 - 385. Lane 2, base 16, channel 3
    // gives 768 + 16 + 3 - 385 = 402.
    return lane * kLaneIndexes + base + port.channel - (kLaneIndexes + 1);
  }
  const int n = port.index;
  // The two tests exclude each other for the plain names: mixerd- does not contain mixer-, because
  // the d comes before the dash.
  const bool mixer = contains(port.type, "mixer-");
  const bool direct = contains(port.type, "mixerd-");
  if ((mixer || direct) && contains(port.type, "in")) {
    if (n < 1 || n > kMixerInputs) return -1;
    // The mixer is fed by the last 128 crosspoint outputs, so n = 128 is the very last one. Both
    // mixer kinds share this range.
    return int(variant_->audioOutputCount) - kMixerInputs + n - 1;
  }
  if (mixer && contains(port.type, "out")) {
    if (n < 1 || n > kMixerOutputs) return -1;
    // Mixer outputs take the last 64 crosspoint inputs; the direct outputs below take the 128 just
    // before those.
    return int(variant_->audioInputCount) - kMixerOutputs + n - 1;
  }
  if (direct && contains(port.type, "out")) {
    if (n < 1 || n > kMixerDirectOuts) return -1;
    return int(variant_->audioInputCount) - (kMixerOutputs + kMixerDirectOuts) + n - 1;
  }
  return -1;
}

// Works on a copy, so the caller's port keeps its own channel. The pass-through switch adds its
// channel offset to this base.
int ZorvixFrame::getAudioIOForChannel1(const boards::PortAddress& port) const {
  boards::PortAddress first;
  boards::copyPortAddress(first, port);
  first.channel = 1;
  const int index = getAudioIO(first);
  std::printf("PR: %s AudioIO = %d\n", port.text, index);
  std::fflush(stdout);
  return index;
}

// Changes only the shadow word and its saved copy; the hardware sees it at the next flushAudioXpt
// that sends. An input of -1 means disconnect.
bool ZorvixFrame::setAudioXpt(int output, int input) {
  if (output < 0 || uint32_t(output) >= getAudioOutputCount() || uint32_t(output) >= kAudioShadowWords) {
    std::printf("setAudioXpt error : output %d out of range\n", output);
    return false;
  }
  uint32_t& word = audioShadow_[size_t(output)];
  // The lower half, with the transition, is kept: 0x00052004 switched to input 7 becomes
  // 0x00072004. Input -1 fills the upper half with 0xFFFF.
  word = uint32_t(input) << 16 | (word & 0xFFFF);
  saveTableWord(kAudioBlock, uint32_t(output), word);
  return true;
}

// Picks the words to send. With no pending flag resets that is the shadow itself; otherwise it is
// a copy in which the listed outputs have type and duration zeroed, while the shadow keeps their
// real transition. The pointer refers to a member of the frame, so it must be used before that
// storage changes. The pending list is left as it is.
const uint32_t* ZorvixFrame::audioFlushWords(uint32_t& count) {
  count = std::min(getAudioXptSize(), kAudioShadowWords);
  if (pendingFlagResets_.empty()) return audioShadow_.data();
  std::copy(audioShadow_.begin(), audioShadow_.end(), audioFlushBuffer_.begin());
  for (int index : pendingFlagResets_)
    if (index >= 0 && uint32_t(index) < getAudioOutputCount() && uint32_t(index) < kAudioShadowWords)
      audioFlushBuffer_[size_t(index)] &= kKeepInputAndLowBits;
  return audioFlushBuffer_.data();
}

// Sends the whole table in one transfer. Without force it does nothing while the table counts as
// clean.
bool ZorvixFrame::flushAudioXpt(bool force) {
  if (!force && audioClean_) return true;
  uint32_t count = 0;
  const uint32_t* words = audioFlushWords(count);
  // Nothing can be sent here, which counts as success, but audioClean_ stays untouched.
  if (!parts_.link || count == 0) return true;
  // Only a result of 1 marks the table clean, so after a failed transfer the next unforced flush
  // tries again.
  audioClean_ = parts_.link->qsliSetArray(0, 0, kAudioXptBlock, 0, words, count, true) == 1;
  return audioClean_;
}

void ZorvixFrame::dumpAudioXptStatus(std::string& text) const {
  char pair[32];
  text += "AUDIO XPT STATUS (out:in):\n";
  const uint32_t count = std::min(getAudioOutputCount(), kAudioShadowWords);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = audioShadow_[i];
    // The input is in the upper half of the word; words from kAudioUnrouted upwards are shown as
    // dashes instead of a number.
    if (word < kAudioUnrouted) std::snprintf(pair, sizeof pair, "%4.4u:%4.4u ", i, word >> 16);
    else std::snprintf(pair, sizeof pair, "%4.4u:---- ", i);
    text += pair;
    if (i % 8 == 7) text += "\n";
  }
  text += "\n";
}

// Resolves both ports to crosspoint indexes, then records the source and updates the shadow word.
// It does not flush, so the caller has to. Any false return comes before the first change, leaving
// the routing as it was.
bool ZorvixFrame::handleAudioSwitch(const boards::PortAddress& port, const boards::PortAddress& inPort,
                                    const std::string& managerSource) {
  int output = -1;
  if (!hasLaneForSlot(port.slot)) {
    std::printf("handleAudioSwitch: out_port: %s slot %d not found\n", port.text, port.slot);
  } else if (contains(port.type, "mixer-")) {
    if (parts_.mixer && parts_.mixer->isPortIndexInRange(port.type, port.index)) {
      output = getAudioIO(port);
      std::printf("handleAudioSwitch mixer-in: out_port: %s output=%d\n", port.text, output);
    }
  } else {
    output = getAudioIO(port);
    std::printf("handleAudioSwitch: out_port: %s output=%d\n", port.text, output);
  }
  // An unusable output is only noted here. The input is still resolved and logged, and the switch
  // is turned down after that, except for pass-through, which needs the output at once.
  const bool validOut = output >= 0 && uint32_t(output) < getAudioOutputCount();

  if (!hasLaneForSlot(inPort.slot)) {
    std::printf("handleAudioSwitch: in_port: %s slot %d not found\n", inPort.text, inPort.slot);
    return false;
  }
  int input = -1;
  if (std::strcmp(inPort.type, "in") == 0 || contains(inPort.type, "-in")) {
    input = getAudioIO(inPort);
    std::printf("handleAudioSwitch: in_port: %s input=%d\n", inPort.text, input);
    if (input == -1) return false;
  } else if (contains(inPort.type, "mixer-") || contains(inPort.type, "mixerd-")) {
    if (!parts_.mixer || !parts_.mixer->isPortIndexInRange(inPort.type, inPort.index)) return false;
    input = getAudioIO(inPort);
    std::printf("handleAudioSwitch mixer-out: in_port: %s input=%d\n", inPort.text, input);
    if (input == -1) return false;
  } else if (std::strcmp(inPort.type, "disconnect") == 0) {
    // The disconnect value passes the range check below and ends up as 0xFFFF in the upper half of
    // the word.
    input = -1;
  } else if (std::strcmp(inPort.type, "passthrough") == 0) {
    // Pass-through makes the audio follow the video: it finds what feeds the SDI side of the same
    // output and takes the audio of that source port.
    std::printf("Handling audio pass-through switch...");
    if (!validOut) return false;
    boards::PortAddress sdi;
    boards::copyPortAddress(sdi, port);
    std::snprintf(sdi.signal, sizeof sdi.signal, "sdi");
    sdi.channel = 1;  // an SDI port's one channel, as its take recorded it
    if (!boards::formatPortPath(slotNames_, sdi)) return false;
    std::printf("Transformed %s to %s...\n", port.text, sdi.text);
    // The frame's own record of the source wins; the manager's is used only when the frame has
    // none.
    std::string source = getPortSource(sdi.text);
    if (!source.empty()) {
      std::printf("PortStatus: %s <- %s...\n", sdi.text, source.c_str());
    } else if (!managerSource.empty()) {
      source = managerSource;
      std::printf("Using PortStatus from ZorvixManager: %s <- %s...\n", sdi.text, source.c_str());
    } else {
      std::printf("Port Status not found");
      return false;
    }
    boards::PortAddress from;
    // The source may be written in either of two path forms. Zero means parsed, so this gives up
    // only when both parsers fail.
    if (boards::parseDevicePortPath(slotNames_, source, from) != 0 &&
        boards::parsePortPath(slotNames_, source, from) != 0)
      return false;
    const int base = getAudioIOForChannel1(from);
    if (base == -1) {
      std::printf("audio base =-1");
      return false;
    }
    // The output's channel picks the same channel of the source port.
    if (port.channel < 1 || port.channel > boards::getPortChannelCount(from)) return false;
    // The base belongs to channel 1, so channel 3 on a base of 402 gives input 404.
    input = base + port.channel - 1;
    std::printf("switching to input %d, with audio base %d\n", input, base);
  } else {
    std::printf("Port Ref Type not found");
    return false;
  }
  if (!validOut) return false;
  // Here -1 is the wanted disconnect, so only other values are held against the input count.
  if (input != -1 && (input < 0 || uint32_t(input) >= getAudioInputCount())) return false;

  setPortSource(port.text, inPort.text);
  setAudioXpt(output, input);
  return true;
}

// Writes a changed transition type or duration into the shadow words of all channels of one output
// port. Returns 0 when applied and -1 when the port is not an output, cannot be parsed or has no
// crosspoint index. Callers that change many ports pass flush as false and flush once themselves.
int ZorvixFrame::applyOutputTransition(const boards::DescriptionChange& change, bool flush) {
  if (change.port.find("out") == std::string::npos) return -1;
  const int slot = slotNames_.findSlotIndex(change.slot);
  if (slot < 0) return -1;
  boards::PortAddress port;
  boards::clearPortAddress(port);
  // Splits an id such as out[3] into the type out and the index 3; both must be read.
  if (std::sscanf(change.port.c_str(), "%63[^[][%d]", port.type, &port.index) != 2) return -1;
  port.slot = slot;
  port.channel = 1;
  std::snprintf(port.signal, sizeof port.signal, "audio");

  // field holds the new bits and keep the mask of old bits that survive, so the loop below is the
  // same for both kinds of change.
  uint32_t field, keep;
  if (change.key == "transition_type") {
    const int duration = parts_.description
                             ? parts_.description->getPortIntParam(change.slot, change.port,
                                                                   "transition_duration")
                             : 0;
    // A change of type rewrites the duration as well, taken from the description. Type 2 with
    // duration 10 gives 0x4000 | 0x28 = 0x4028.
    field = transitionTypeCode(change.value) | (uint32_t(duration) << 2 & 0xFFC);
    keep = kKeepInputAndLowBits;
  } else {
    // Any key other than transition_type is treated as a duration. The field has ten bits, so 1023
    // is the largest value and 1024 would wrap to 0.
    field = uint32_t(change.value) << 2 & 0xFFC;
    keep = kKeepInputTypeAndLowBits;
  }
  const int first = getAudioIO(port);
  if (first < 0) return -1;
  const int channels = boards::getPortChannelCount(port);
  for (int c = 0; c < channels; ++c) {
    const uint32_t index = uint32_t(first + c);
    // Channels past the end of the table are dropped; those before it keep their new value.
    if (index >= getAudioOutputCount() || index >= kAudioShadowWords) break;
    audioShadow_[index] = (audioShadow_[index] & keep) | field;
    saveTableWord(kAudioBlock, index, audioShadow_[index]);
  }
  // Forced, so that a table still marked clean does not hold back the words just changed.
  if (flush) flushAudioXpt(true);
  return 0;
}

// Gives each output whose type is neither 1 nor 5 a duration of at least 1, in the description and
// in the shadow. The table is sent once at the end, and only if something changed.
void ZorvixFrame::fixOutputTransitionDurations() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  bool changed = false;
  for (const boards::ZorvixSlot& slot : info->slotRecords()) {
    if (skippedSlot(slot)) continue;
    for (const auto* list : {&slot.ports, &slot.auxPorts}) {
      for (const boards::ZorvixPort& p : *list) {
        if (p.type.find("out") == std::string::npos) continue;
        const int type = info->getPortIntParam(slot.id, p.id, "transition_type");
        const int duration = info->getPortIntParam(slot.id, p.id, "transition_duration");
        // A value of -1 in either parameter leaves the port alone.
        if (type == -1 || duration == -1) continue;
        if (type != 1 && type != 5 && duration <= 0) {
          info->setPortIntParam(slot.id, p.id, "transition_duration", 1);
          applyOutputTransition({slot.id, p.id, "transition_duration", 1}, false);
          changed = true;
        }
      }
    }
  }
  if (changed) flushAudioXpt(true);
}

// Carries the description's transitions into the crosspoint table, the opposite direction of
// loadTransitionsFromAudioXpt.
void ZorvixFrame::applyAllOutputTransitions() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  for (const boards::ZorvixSlot& slot : info->slotRecords()) {
    if (skippedSlot(slot)) continue;
    for (const auto* list : {&slot.ports, &slot.auxPorts}) {
      for (const boards::ZorvixPort& p : *list) {
        if (p.type.find("out") == std::string::npos) continue;
        const int type = info->getPortIntParam(slot.id, p.id, "transition_type");
        if (type == -1) continue;
        // Passing the type is enough, since applyOutputTransition fetches the duration along with
        // it. The single flush follows after the loops.
        applyOutputTransition({slot.id, p.id, "transition_type", type}, false);
      }
    }
  }
  flushAudioXpt(true);
}

// Reads a transition back from the shadow. Channel 1 stands for the whole port, because
// applyOutputTransition writes the same field to each channel.
bool ZorvixFrame::getOutputTransition(int slot, const std::string& name, int& type, int& duration) const {
  boards::PortAddress port;
  boards::clearPortAddress(port);
  if (std::sscanf(name.c_str(), "%63[^[][%d]", port.type, &port.index) != 2) return false;
  port.slot = slot;
  port.channel = 1;
  const int index = getAudioIO(port);
  if (index < 0 || uint32_t(index) >= kAudioShadowWords) return false;
  const uint32_t word = audioShadow_[size_t(index)];
  // 0x4028 reads back as type 2 and duration 10. Bit 12 is not looked at, so a type 5 comes out as
  // 1; codes above 4 are reported as 0.
  type = int(word >> 13 & 7);
  if (type > 4) type = 0;
  duration = int(word >> 2 & 0x3FF);
  return true;
}

// Fills the description's transition parameters from the shadow words. Outputs without a readable
// word keep the parameters they have.
void ZorvixFrame::loadTransitionsFromAudioXpt() {
  FrameDeviceInfo* info = parts_.description;
  if (!info) return;
  int number = 0;
  for (const boards::ZorvixSlot& slot : info->slotRecords()) {
    // Counted before the skip, so blank, control and power slots still take up a number and the
    // later slots keep their position.
    ++number;
    if (skippedSlot(slot)) continue;
    for (const auto* list : {&slot.ports, &slot.auxPorts}) {
      for (const boards::ZorvixPort& p : *list) {
        if (p.type.find("out") == std::string::npos) continue;
        int type = 0, duration = 0;
        if (!getOutputTransition(number, p.id, type, duration)) continue;
        // Undoes the loss of bit 12 in getOutputTransition: a type 1 without duration is taken as
        // type 5.
        if (type == 1 && duration == 0) type = 5;
        info->setPortIntParam(slot.id, p.id, "transition_type", type);
        info->setPortIntParam(slot.id, p.id, "transition_duration", duration);
      }
    }
  }
}

// ---- embedded-audio mux ------------------------------------------------------------

int ZorvixFrame::muxPosition(const boards::PortAddress& port, boards::ZorvixIOB* board) const {
  // Board outputs are numbered backwards in the mux: out[1] is position 15 and out[16] is position
  // 0. This branch needs no board, whereas the auxiliary outputs ask theirs.
  if (std::strcmp(port.type, "out") == 0) return port.index >= 1 && port.index <= 16 ? 16 - port.index : -1;
  if (!board) return -1;
  if (std::strcmp(port.type, "AUXA-out") == 0) return board->getAuxAMuxPosition();
  if (std::strcmp(port.type, "AUXB-out") == 0) return board->getAuxBMuxPosition();
  return -1;
}

namespace {

// Lets the callers leave early, without a log line, for port types that have no embedder.
bool hasMuxPosition(const boards::PortAddress& port) {
  return std::strcmp(port.type, "out") == 0 || std::strcmp(port.type, "AUXA-out") == 0 ||
         std::strcmp(port.type, "AUXB-out") == 0;
}

}  // namespace

// Switches the embedder on the board first and then notes the state under the port's path, so
// port.text must be filled in.
void ZorvixFrame::setMuxStatus(const boards::PortAddress& port, bool enable) {
  if (!hasMuxPosition(port)) return;
  boards::ZorvixIOB* board = getBoard(port.slot);
  if (!board) {
    boards::logTagged("zmix", "SET MUX STATUS[%s] Cannot find board\n", port.text);
    return;
  }
  const int position = muxPosition(port, board);
  if (position < 0) return;
  board->setAudioMux(getLaneForSlot(port.slot), position, enable);
  {
    // The lock covers only the map entry, not the board call before it.
    std::lock_guard<std::mutex> lock(mapsMutex_);
    muxState_[port.text] = enable;
  }
  boards::logTagged("zmix", "SET MUX STATUS[%s]=%s\n", port.text, enable ? "Y" : "N");
}

// Asks the board itself rather than muxState_, which is why loadAudioMuxState can use it to fill
// that map. A missing board or position reads as disabled.
bool ZorvixFrame::readMuxEnabled(const boards::PortAddress& port) const {
  if (!hasMuxPosition(port)) return false;
  boards::ZorvixIOB* board = getBoard(port.slot);
  const int position = muxPosition(port, board);
  const bool enabled = board && position >= 0 && board->isAudioMuxEnabled(position);
  boards::logTagged("zmix", "IS MUX ENABLED[%s]=%s\n", port.text, enabled ? "Y" : "N");
  return enabled;
}

// Sets the output's embedder to suit its new input: off when the input's async_audio is above 0,
// otherwise on, also when there is no description. The audio crosspoint is not touched, and the
// result is 0 in each case.
int ZorvixFrame::applyImpliedAudioRouting(const boards::PortAddress& port, const boards::PortAddress& inPort) {
  const std::string inSlot = slotNames_.getSlotNameOrUnknown(inPort.slot);
  const int async =
      parts_.description ? parts_.description->getPortIntParam(inSlot, portName(inPort), "async_audio") : 0;
  const bool asyncInput = async > 0;
  setMuxStatus(port, !asyncInput);
  boards::logTagged("zmix", "slot%d - %s[%d] | %s - %s[%d] | %s\n", port.slot, port.type, port.index, inSlot.c_str(),
            inPort.type, inPort.index, asyncInput ? "MUX OFF | ASYNC INPUT" : "MUX ON | no implied audio routing");
  return 0;
}

void ZorvixFrame::loadAudioMuxState() {
  for (int slot = 1; slot <= getSlotCount(); ++slot) {
    boards::ZorvixIOB* board = getBoard(slot);
    if (!board) continue;
    // Must come before the recording below, which reads the mux state back from the board.
    if (parts_.sram) board->loadAudioMuxFromSRAM(*parts_.sram);
    auto record = [&](const char* type, int n) {
      boards::PortAddress port;
      boards::clearPortAddress(port);
      port.slot = slot;
      std::snprintf(port.type, sizeof port.type, "%s", type);
      port.index = n;
      std::snprintf(port.signal, sizeof port.signal, "sdi");
      port.channel = 1;
      // The formatted path is the key in muxState_, so a port that cannot be named is not
      // recorded.
      if (!boards::formatPortPath(slotNames_, port)) return;
      const bool enabled = readMuxEnabled(port);
      {
        std::lock_guard<std::mutex> lock(mapsMutex_);
        muxState_[port.text] = enabled;
      }
      boards::logTagged("zmix", "portEmbedderStatus(%s) = %s\n", port.text, enabled ? "Y" : "N");
    };
    for (int n = 16; n >= 1; --n) record("out", n);
    record("AUXA-out", 1);
    record("AUXB-out", 1);
  }
  // Runs after the loop, when the boards have loaded their state and the map has been filled from
  // them.
  restoreAllAudioMux();
}

}  // namespace zorvix::frame
