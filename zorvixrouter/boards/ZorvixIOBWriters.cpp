// ZorvixIOB: the description's settings written into the board's registers.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/ZorvixIOB.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace zorvix::boards {

namespace {

constexpr int kDeviceBlock = 0;
constexpr int kInputStatusBlock = 9;
constexpr int kBoardBlock = 22;
constexpr int kOutputBlock = 49;
constexpr int kTpgBlock = 50;
constexpr int kFramesyncBlock = 51;
constexpr int kHeadBlock = 80;
constexpr uint32_t kMadiOn = 16;
constexpr const char* kAudioMuxBlock = "audio_mux";

// Without this, the description's -1 would turn into all ones once masked, for example a delay of
// 7.
int orZero(int value) { return value == -1 ? 0 : value; }
// Each port's mux has its own even-numbered block: port 0 is 220 and port 5 is 230.
int muxBlock(int port) { return (port + 110) * 2; }

}  // namespace

// Builds one output's line-sync register from four description values. An index without a port
// name is skipped, which lets the callers loop over all indexes.
void ZorvixIOB::applyLineSync(const std::string& slotName, int lane, int device, int index) {
  const std::string port = getOutputPortName(device, index);
  if (port.empty()) return;
  // Each field has its own width in the word: a wider value would set the
  // neighbouring fields.
  const uint32_t e = uint32_t(orZero(description_->getPortIntParam(slotName, port, "lsync_enable"))) & 1u;
  const uint32_t l = uint32_t(orZero(description_->getPortIntParam(slotName, port, "loss_signal_type"))) & 1u;
  const uint32_t d = uint32_t(orZero(description_->getPortIntParam(slotName, port, "lsync_delay"))) & 7u;
  const uint32_t r = uint32_t(orZero(description_->getPortIntParam(slotName, port, "lsync_ref"))) & 3u;
  // Bit 0 is set in each write. Enable 1, loss type 0, delay 5 and reference 2 give 1 + 256 + 80 +
  // 8 = 0x159.
  writeWord(lane, device, kOutputBlock, index, 1u | e << 8 | l << 7 | d << 4 | r << 2);
}

void ZorvixIOB::applyAllPortsLineSync(const std::string& slotName, int lane) {
  std::printf("ZorvixIOB::applyAllPortsLineSync()\n");
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int index = 0; index < getPortsPerDevice(); ++index) applyLineSync(slotName, lane, device, index);
  }
}

void ZorvixIOB::applyListedPortsLineSync(const std::string& slotName, int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    // The same listed indexes are applied on each device, so they are positions within a device
    // and not port numbers of the slot.
    for (int index : listedOutputs_) applyLineSync(slotName, lane, device, index);
  }
}

void ZorvixIOB::applyGearbox(const std::string& slotName, int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    const std::vector<int> ports = description_->getDevicePortNumbers(device);
    if (ports.empty()) continue;
    // The gearbox registers are written once per device, so the device's first port supplies the
    // values; settings on its other ports have no effect here.
    const std::string out = portName("out", ports.front());
    const std::string in = portName("in", ports.front());
    // -1 is the description's "no such port": nothing to write for it.
    const int gearbox = description_->getPortIntParam(slotName, out, "gearbox");
    const int quad = description_->getPortIntParam(slotName, out, "gearbox_quadpkg");
    const int inGearbox = description_->getPortIntParam(slotName, in, "gearbox");
    if (gearbox != -1) writeWord(lane, device, kOutputBlock, 12, uint32_t(gearbox));
    if (quad != -1) writeWord(lane, device, kOutputBlock, 13, uint32_t(quad));
    if (inGearbox != -1) writeWord(lane, device, kInputStatusBlock, 12, uint32_t(inGearbox));
  }
}

void ZorvixIOB::applyTestPatterns() {
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int j = 0; j < getInputPortCount(device); ++j) {
      const std::string port = getInputPortName(device, j);
      const int option = description_->getPortIntParam(getSlotName(), port, "tpg_option");
      // An input with no pattern selected is skipped without a write, so this loop does not switch
      // off a pattern that is already running.
      if (option == 0 || option == -1) continue;
      // Each input has a register pair, option at 24 + 2j and colour at 25 + 2j, so input 2 uses
      // 28 and 29. The colour goes first, so that it is in place when the option is written.
      writeWord(getLane(), device, kTpgBlock, 25 + 2 * j, description_->getPortTpgParam(getSlotName(), port, "tpg_color"));
      writeWord(getLane(), device, kTpgBlock, 24 + 2 * j,
                description_->getPortTpgParam(getSlotName(), port, "tpg_option"));
    }
  }
}

// Writes the colour for whatever key changed; any key but the colour then puts its own value into
// the option register.
void ZorvixIOB::applyPortTpg(const DescriptionChange& change) {
  const int device = getInputPortDevice(change.port);
  const int index = getInputPortIndex(change.port);
  if (device < 0 || index < 0) return;
  writeWord(getLane(), device, kTpgBlock, 25 + 2 * index,
            description_->getPortTpgParam(change.slot, change.port, "tpg_color"));
  if (change.key != "tpg_color") {
    writeWord(getLane(), device, kTpgBlock, 24 + 2 * index,
              description_->getPortTpgParam(change.slot, change.port, change.key));
  }
}

void ZorvixIOB::applyPortTpgOption(const std::string& portName) {
  const int option = description_->getPortIntParam(getSlotName(), portName, "tpg_option");
  if (option == 0 || option == -1) return;
  // Only a pattern whose video format is 0 has its colour rewritten here; one with a format of its
  // own is left as it is.
  if (description_->getPortIntParam(getSlotName(), portName, "tpg_video_format") != 0) return;
  // The key "tpg_color" keeps applyPortTpg to the colour register, so the option already on the
  // board is not written again.
  applyPortTpg(DescriptionChange{getSlotName(), portName, "tpg_color", 0});
}

void ZorvixIOB::applyFramesyncLos(const std::string& slotName, int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int j = 0; j < getInputPortCount(device); ++j) {
      const int v = description_->getPortIntParam(slotName, getInputPortName(device, j), "framesync_los");
      uint32_t word = 0;
      // The other bits of the register must survive, so an input whose register cannot be read is
      // skipped instead of being written from 0. Input 2 uses register 83.
      if (!readWords(lane, device, kFramesyncBlock, 32 * j + 19, &word, 1, 1)) continue;
      // A missing setting (-1) clears the bit just as 0 does.
      if (v != 0 && v != -1) {
        word |= 0x800u;
      } else {
        word &= ~0x800u;
      }
      writeWord(lane, device, kFramesyncBlock, 32 * j + 19, word);
    }
  }
}

void ZorvixIOB::applyFramesyncDelay(const std::string& slotName, int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int j = 0; j < getInputPortCount(device); ++j) {
      int delay = description_->getPortIntParam(slotName, getInputPortName(device, j), "framesync_delay");
      // A missing setting becomes a delay of 1, while a stored 0 is written as 0.
      if (delay == -1) delay = 1;
      writeWord(lane, device, kFramesyncBlock, 32 * j + 18, uint32_t(delay));
    }
  }
}

void ZorvixIOB::applyAuxCardEnables(const std::string& slotName, int lane) {
  uint32_t word = 0;
  // Without the register's current value a write would clear its other bits.
  if (!readWords(lane, 0, kBoardBlock, 1, &word, 1)) return;
  // These two bits work the other way round: a set bit means the card is not configured. With only
  // card 0 configured, bit 28 is set and bit 29 stays clear.
  word &= ~(3u << 28);
  if (!description_->isAuxCardConfigured(slotName, 0)) word |= 1u << 29;
  if (!description_->isAuxCardConfigured(slotName, 1)) word |= 1u << 28;
  writeWord(lane, 0, kBoardBlock, 1, word);
}

void ZorvixIOB::enableAuxOutputBit(int lane, int n) {
  // The double remainder keeps the bit within 0 to 5 even for a negative n: -1 gives bit 5.
  const uint32_t b = 1u << (((n % 6) + 6) % 6);
  for (int reg : {14, 15}) {
    uint32_t word = 0;
    if (!readWords(lane, 0, kBoardBlock, reg, &word, 1)) continue;
    // The register is written only if the bit is missing, and the other outputs' bits are carried
    // over.
    if ((word & b) == 0) writeWord(lane, 0, kBoardBlock, reg, word | b);
  }
}

// On the initial call both cards are set up; later calls handle only cards whose flag is set. A
// card that is not MADI gets 0 in its two registers, but its output bit is left as it was.
void ZorvixIOB::configureMadiAux(const std::string& slotName, int lane, bool initial) {
  struct Card {
    int card;
    int regs[2];
    int outputBit;
  };
  // setMadiAux spells out the same registers and output bits, so a change here has to be made
  // there too.
  static constexpr Card kCards[2] = {{0, {57, 61}, 5}, {1, {49, 53}, 4}};
  for (const Card& c : kCards) {
    if (!initial && description_->getAuxCardFlag(slotName, c.card) == 0) continue;
    const bool madi = description_->isAuxCardMadi(slotName, c.card);
    for (int reg : c.regs) writeWord(lane, 0, kBoardBlock, reg, madi ? kMadiOn : 0);
    if (madi) enableAuxOutputBit(lane, c.outputBit);
  }
}

// Touches only cards that are MADI, where configureMadiAux also writes 0 for the other kinds.
void ZorvixIOB::setMadiAux(const std::string& slotName, int lane, bool enable) {
  const uint32_t v = enable ? kMadiOn : 0;
  if (description_->isAuxCardMadi(slotName, 0)) {
    writeWord(lane, 0, kBoardBlock, 57, v);
    writeWord(lane, 0, kBoardBlock, 61, v);
    enableAuxOutputBit(lane, 5);
  }
  if (description_->isAuxCardMadi(slotName, 1)) {
    writeWord(lane, 0, kBoardBlock, 49, v);
    writeWord(lane, 0, kBoardBlock, 53, v);
    enableAuxOutputBit(lane, 4);
  }
}

void ZorvixIOB::enableAllAuxOutputs(int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    // 63 sets all six output bits at once and replaces the whole register, on each device;
    // enableAuxOutputBit changes one bit on device 0.
    writeWord(lane, device, kBoardBlock, 14, 63);
    writeWord(lane, device, kBoardBlock, 15, 63);
  }
}

void ZorvixIOB::setAllDevicesReference(int lane, uint32_t word) {
  for (int device = 0; device < getDeviceCount(); ++device) writeWord(lane, device, kDeviceBlock, 11, word);
}

void ZorvixIOB::applySlotReference(int lane, const DescriptionChange& change, uint32_t referenceBits) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    writeWord(lane, device, kDeviceBlock, 11, uint32_t(change.value));
    // Heads are numbered from 1, so device 0 takes its format from ".head1". The format is ORed
    // with referenceBits, so the two must not share bits.
    const int format = description_->getHeadFormat(getSlotName() + ".head" + std::to_string(device + 1));
    writeWord(lane, device, kHeadBlock, 1, referenceBits | uint32_t(format));
  }
}

void ZorvixIOB::enableAllDevices(int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) writeWord(lane, device, kDeviceBlock, 13, 1);
}

// Sets each output's mux to 16 whatever muxBits_ says, and leaves muxBits_ and the change mask
// untouched. The stored selection reaches the board through flushAudioMux.
void ZorvixIOB::applyAudioMux(int lane) {
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int port = 0; port < getPortsPerDevice(); ++port) writeWord(lane, device, muxBlock(port), 0, kMadiOn);
  }
}

void ZorvixIOB::saveAudioMux(router::ZorvixSRAMInterface& sram) const {
  // Records are indexed by slot number less one; a slot below 1 would wrap to a huge index, so it
  // is not saved.
  if (getSlotNumber() >= 1) sram.setWord(kAudioMuxBlock, uint32_t(getSlotNumber() - 1), muxBits_);
}

// Does nothing until a change is marked, then writes the mux of every output and not just the
// changed ones. Without a link the list stays empty, so link_ is not used, but the mask is cleared
// all the same.
void ZorvixIOB::flushAudioMux(int lane, router::ZorvixSRAMInterface& sram, bool save) {
  if (muxChangedMask_ == 0) return;
  // Every take that touches an output's mux flushes here: the registers go
  // to the link as one list, awaited once, not one round trip each.
  std::deque<uint32_t> values;
  std::vector<qsliq::Frontend::Write> writes;
  appendAudioMuxWrites(lane, sram, save, values, writes);
  if (!writes.empty()) {
    std::vector<int> results(writes.size(), 0);
    link_->qsliTransferList(writes.data(), writes.size(), results.data(), false);
  }
  muxChangedMask_ = 0;
}

// Collects the writes without sending them. The caller has to keep values alive until the transfer
// is done and clear muxChangedMask_ itself, as flushAudioMux does.
void ZorvixIOB::appendAudioMuxWrites(int lane, router::ZorvixSRAMInterface& sram, bool save,
                                     std::deque<uint32_t>& values, std::vector<qsliq::Frontend::Write>& writes) {
  if (muxChangedMask_ == 0) return;
  // Saving comes before the link check, so the selection reaches the SRAM even when no register
  // can be written.
  if (save) saveAudioMux(sram);
  if (!link_ || lane < 0) return;
  for (int device = 0; device < getDeviceCount(); ++device) {
    for (int port = 0; port < getPortsPerDevice(); ++port) {
      values.push_back(muxBit(device, port) ? 16u : 0u);
      // Each entry points into values. A deque keeps its elements in place on push_back; a vector
      // could move them and leave earlier entries dangling.
      writes.push_back({uint8_t(lane), uint8_t(device), uint16_t(muxBlock(port)), 0, &values.back(), 1});
    }
  }
}

void ZorvixIOB::loadAudioMuxFromSRAM(const router::ZorvixSRAMInterface& sram) {
  // Marks everything as changed, so the next flush writes the loaded state to the board; nothing
  // is sent from here. A slot below 1 loads 0.
  muxChangedMask_ = ~0u;
  muxBits_ = getSlotNumber() >= 1 ? sram.getWord(kAudioMuxBlock, uint32_t(getSlotNumber() - 1)) : 0;
  logTagged("zmix", "SRAM MUX STATE - HWSLOT(%d) = %X\n", getSlotNumber(), muxBits_);
}

void ZorvixIOB::restoreAudioDelays() {
  std::printf("ZorvixIOB::restoreAudioDelays - %s\n", getSlotName().c_str());
  std::vector<std::string> ports;
  description_->getAudioDelays(getSlotName(), ports);
  for (const std::string& port : ports) {
    // The port number is taken from the brackets, so "in[3]" gives 3. Names without brackets, or
    // with nothing before them, are passed over.
    const size_t open = port.find('[');
    if (open == std::string::npos || open == 0) continue;
    int n = 0;
    if (std::sscanf(port.c_str() + open, "[%d]", &n) != 1) continue;
    restorePortAudioDelays(port, n);
  }
}

// Applies the stored delay of each channel, corrected by one line-sync time difference read for
// the whole port. It also runs from updatePortSignalStatus when an input's signal changes.
void ZorvixIOB::restorePortAudioDelays(const std::string& portName, int portIndex) {
  if (!delays_) return;
  std::vector<int> delays;
  std::string referred;
  const int count = description_->getChannelList(getSlotName(), portName, delays, referred);
  if (count < 1) return;
  const bool madiAux = portName.rfind("AUX", 0) == 0 && description_->isAuxPortMadi(getSlotName(), portName);
  // MADI AUX ports use 0 and so skip the counter read and its waits. For the rest, the name filled
  // in by getChannelList helps to choose the device that is read.
  const int timeDiff = madiAux ? 0 : readLineSyncTimeDiff(getLane(), portIndex, referred);
  // Channels count from 1 and the vector from 0. The second limit guards against a count larger
  // than the list of delays.
  for (int k = 1; k <= count && size_t(k) <= delays.size(); ++k) {
    delays_->applyAudioDelay(getBoardType(), getSlotNumber(), portIndex, k, referred, delays[size_t(k - 1)], timeDiff);
  }
}

}  // namespace zorvix::boards
