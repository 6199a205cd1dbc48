#pragma once
// The mixer block of the frame FPGA (link lane 0, device 0): its register
// blocks and the fixed-point formats of its words. Word k of a per-input
// block belongs to input k + 1.
#include <cstdint>

#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::mixer {

constexpr uint8_t kLane = 0;
constexpr uint8_t kDevice = 0;

constexpr int kUnits = 4;
constexpr int kInputsPerUnit = 32;
constexpr int kInputs = 128;      // "mixer-in"
constexpr int kBusPorts = 64;     // "mixer-out"
constexpr int kDirectOutputs = 128;  // "mixerd-out"

// Block 335: control and status words.
constexpr uint16_t kControlBlock = 335;
constexpr uint32_t kClipLatch = 0;       // 0x10F00 then 0 after a clip read
constexpr uint32_t kMeterLatch = 1;      // 1 then 0 after a meter read
constexpr uint32_t kGateEnable = 2;      // 4 words, one per unit
constexpr uint32_t kCompressorEnable = 6;
constexpr uint32_t kEqEnable = 10;
constexpr uint32_t kEqTargetBand = 14;
constexpr uint32_t kEqTargetInput = 15;
constexpr uint32_t kEqStrobe = 16;
constexpr uint32_t kEqBusy = 32;         // read
constexpr uint32_t kGateOpen = 38;       // read, 4 words
constexpr uint32_t kCompressorClip = 42; // read, 4 words
constexpr uint32_t kEqClip = 64;         // read, 16 words
constexpr uint32_t kClipLatchClear = 0x10F00;

constexpr uint16_t kPreprocessorBlock = 336;  // word j: inputs 2j + 1 and 2j + 2

// Noise gate, per input.
constexpr uint16_t kGateOpenPerSampleBlock = 337;
constexpr uint16_t kGateOpenBlock = 338;
constexpr uint16_t kGateCloseBlock = 339;
constexpr uint16_t kGateAttackBlock = 340;
constexpr uint16_t kGateReleaseBlock = 341;
constexpr uint16_t kGateFloorBlock = 342;
constexpr uint16_t kGateHoldBlock = 344;

// Compressor, per input.
constexpr uint16_t kPeakAttackBlock = 345;
constexpr uint16_t kPeakReleaseBlock = 346;
constexpr uint16_t kGainAttackBlock = 347;
constexpr uint16_t kGainReleaseBlock = 348;
constexpr uint16_t kCompressionBlock = 349;
constexpr uint16_t kThresholdBlock = 350;
constexpr uint16_t kMakeupBlock = 351;

constexpr uint16_t kGainReductionMeterBlock = 352;  // read, 128 words
constexpr uint16_t kEqStagingBlock = 353;
// Input-to-bus gains: bus ports 1..32 in the first block, 33..64 in the
// second, each bus port a row of 128 words.
constexpr uint16_t kBusRowsLowBlock = 354;
constexpr uint16_t kBusRowsHighBlock = 355;
constexpr uint32_t kBusRowWords = 128;
// Bus-to-output matrix, 64 x 64: (row - 1) x 64 + (column - 1).
constexpr uint16_t kOutputMatrixBlock = 356;
constexpr uint32_t kOutputMatrixWords = 4096;
constexpr uint16_t kInputMeterBlock = 357;   // read, 64 words from 0
constexpr uint16_t kOutputMeterBlock = 358;  // read, 32 words from 64

// Gain words: a fader code in the low bits, bit 15 mutes.
constexpr int kFaderMax = 331;
constexpr uint32_t kMuteBit = 0x8000;
constexpr uint32_t kMuteWord = 33009;     // 0x8000 | 241
constexpr uint32_t kSoloSendWord = 241;

inline uint16_t busRowBlock(int busPort) { return busPort <= 32 ? kBusRowsLowBlock : kBusRowsHighBlock; }
// The word of input `input` in bus port `busPort`'s row (both from 1).
inline uint32_t busRowAddress(int busPort, int input) {
  return uint32_t(busPort - 1) * kBusRowWords + uint32_t(input - 1);
}
inline bool isInputPort(int p) { return p >= 1 && p <= kInputs; }
inline bool isBusPort(int p) { return p >= 1 && p <= kBusPorts; }

// One word, or `count` words from `address`; 1 when written, 0 when not
// (also without a link, as in tools and fuzzing).
inline int writeMixerWord(router::ZorvixQSLIDirect* link, uint16_t block, uint32_t address, uint32_t value) {
  return link ? link->qsliSet(kLane, kDevice, block, address, value) : 0;
}
inline int writeMixerWords(router::ZorvixQSLIDirect* link, uint16_t block, uint32_t address, const uint32_t* words,
                           uint32_t count) {
  return link ? link->qsliSetArray(kLane, kDevice, block, address, words, count, false) : 0;
}

// Reads and writes of the mixer block in order, as one exchange with the
// link: a poller's period costs the link daemon one request, not one for
// each transfer. A write the link did not take goes again on its own
// (qsliTransferList); so does a read it did not bring, with qsliGet's
// attempts. results[i] is 0 when transfer i was done; a read's words are in
// its `readInto` only then.
inline void transferMixerList(router::ZorvixQSLIDirect* link, const qsliq::Frontend::Write* list, size_t count,
                              int* results) {
  link->qsliTransferList(list, count, results, false);
  for (size_t i = 0; i < count; ++i) {
    const qsliq::Frontend::Write& t = list[i];
    if (results[i] != 0 && t.readInto != nullptr) {
      results[i] = link->qsliGet(t.lane, t.device, t.block, t.addr, t.readInto, t.size) == 0 ? 0 : -1;
    }
  }
}

}  // namespace zorvix::mixer
