/*
 * Finds the slots that hold ANC boards, keeps a table of registered caption channels by slot and
 * device, and copies new captures from the boards into the shared ring. buildAncSlots supplies the
 * slots the constructor takes. applyCaptionChannelRegistration fills table_, which
 * hasRegisteredChannels and poll consult, so before the first registration a poll reads nothing.
 * poll hands registered devices to pollDevice, which compares two status readings with what the
 * slot remembers from earlier polls to decide which buffers to push.
 */
#include "link/QSLIDaemon/anc/AncProducerThread.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "link/QSLIDaemon/DriverInitError.h"
#include "link/QSLIDaemon/LinkInit.h"
#include "common/qsli/BoardTypes.h"
#include "platform/Log.h"

namespace qsliq {
namespace {

using zorvix::zlog;

int readBoardType(qsliusr_context* ctx, uint32_t slot) {
  const int r = ensureLinkInitialized(ctx, int(slot));
  if (r != 0) throw DriverInitError(fmt::format("{} cannot init r={}\n", "_get_board_type", r));
  uint32_t word = 0;
  const int rv = qlsiusr_link_read(ctx, int(slot), 0, 0, 0, &word, 1);
  if (rv != 0) throw std::runtime_error(fmt::format("ERROR IN GET BOARD TYPE: {}", rv));
  // The board ID is the upper half of the word: 0x00120000 gives 0x12. Type 7 is reported but
  // still returned, so the caller's isAncBoard test decides what becomes of the slot.
  const uint32_t id = word >> 16;
  const int type = boardTypeFromId(id);
  if (type == 7) printf("Invalid Board ID[%d]=%x\n", int(slot), id);
  return type;
}

}  // namespace

AncSlot::AncSlot(uint32_t slot, int boardType)
    : slotnum(slot),
      numDevices(uint32_t(boardDevices(boardType))),
      numSDIInputs(BoardIoProfile::fromBoardType(boardType).counts[0]) {
  // Whole division; a board without devices gets 0, which makes pollDevice return at once.
  sdiPerDevice = numDevices ? numSDIInputs / numDevices : 0;
  prevAncStatus.resize(numSDIInputs);
}

std::vector<AncSlot> buildAncSlots(qsliusr_context* ctx, const std::vector<uint32_t>& slots) {
  uint32_t info[5] = {};
  const int rv = qsliusr_get_frame_info(ctx, info);
  if (rv != 0) throw DriverInitError(fmt::format("ERROR IN READSLOTS: {}", rv));
  std::vector<AncSlot> out;
  for (uint32_t slot : slots) {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    // info[4] is the mask of active lanes.
    if (slot >= 32 || !(info[4] & (1u << slot))) continue;
    const int type = readBoardType(ctx, slot);
    if (isAncBoard(type)) out.emplace_back(slot, type);
  }
  return out;
}

AncProducerThread::AncProducerThread(qsliusr_context* ctx, std::vector<AncSlot> ancSlots,
                                     const std::string& ringName)
    : ctx_(ctx), slots_(std::move(ancSlots)), buffers_(32) {
  ring_.open(ringName);
}

// Builds a fresh table and swaps it in at the end, so the list is the complete registration: a
// channel left out of it is unregistered, and an empty list clears everything. Bits 0-3 of a word
// are the channel, 4-5 the device, 6-10 the slot: 0x93 is slot 2, device 1, channel 3. Slots 16 to
// 31 fit the field but not the table, and are skipped.
void AncProducerThread::applyCaptionChannelRegistration(const uint32_t* words, size_t count) {
  Table next{};
  for (size_t i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    const uint32_t slot = (w >> 6) & 0x1F;
    if (slot >= kRegSlots) continue;
    next[slot][(w >> 4) & 0x3] |= 1u << (w & 0xF);
  }
  for (size_t s = 0; s < kRegSlots; ++s)
    for (size_t d = 0; d < kRegDevices; ++d) {
      // XOR leaves just the bits that differ, so an unchanged registration logs nothing.
      const uint32_t diff = next[s][d] ^ table_[s][d];
      for (size_t bit = 0; bit < 32; ++bit)
        if (diff & (1u << bit))
          zlog(LOG_INFO, "ANC channel registration changed: slot:%zu, dev:%zu, ch:%zu. New value is: %d", s, d, bit,
               int((next[s][d] >> bit) & 1));
    }
  table_ = next;
}

// Walks slots_ rather than table_, so a registration for a slot without an ANC board does not
// count.
bool AncProducerThread::hasRegisteredChannels() const {
  for (const AncSlot& slot : slots_) {
    if (slot.slotnum >= kRegSlots) continue;
    const auto& masks = table_[slot.slotnum];
    if (masks[0] | masks[1] | masks[2] | masks[3]) return true;
  }
  return false;
}

void AncProducerThread::poll() {
  for (AncSlot& slot : slots_) {
    const auto started = std::chrono::steady_clock::now();
    if (slot.slotnum >= kRegSlots) continue;
    const auto& masks = table_[slot.slotnum];
    if (!(masks[0] | masks[1] | masks[2] | masks[3])) continue;
    for (int d = int(slot.numDevices) - 1; d >= 0; --d)
      if (d < int(kRegDevices) && masks[size_t(d)]) pollDevice(slot, uint32_t(d), masks[size_t(d)]);
    const auto took =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    if (took > 2000) printf("slot:%u time:%lldus\n", slot.slotnum, static_cast<long long>(took));
  }
}

// Reads the status words, then the data, then the status again. The two status readings bracket
// the data, which shows whether a capture changed while it was being read.
void AncProducerThread::pollDevice(AncSlot& slot, uint32_t d, uint32_t mask) {
  const uint32_t per = slot.sdiPerDevice;
  if (per == 0) return;
  const int lane = int(slot.slotnum);
  // Four status words per input; word 0 of each four is the one decoded below.
  std::vector<uint32_t> statusA(4 * per), statusB(4 * per);
  int rv = qlsiusr_link_read(ctx_, lane, int(d), kStatusBlock, 0, statusA.data(), 4 * per);
  if (rv != 0) zlog(LOG_ERR, "ANCProducerThread error reading ANC status reg[0]: %d", rv);
  bool statusRead = rv == 0;
  // The bound of 32 buffers also keeps the shift by j within the mask's width.
  for (uint32_t j = 0; j < per && j < buffers_.size(); ++j) {
    if (!(mask & (1u << j))) continue;
    rv = qlsiusr_link_read(ctx_, lane, int(d), int(kDataBlock + j), 0, buffers_[j].data(), AncRing::kBufferWords);
    if (rv != 0) {
      zlog(LOG_ERR, "ANCProducerThread error reading ANC data: %d", rv);
      buffers_[j].fill(0);  // never scan a capture left from an earlier poll
    }
  }
  rv = qlsiusr_link_read(ctx_, lane, int(d), kStatusBlock, 0, statusB.data(), 4 * per);
  if (rv != 0) zlog(LOG_ERR, "ANCProducerThread error reading ANC status reg[1]: %d", rv);
  statusRead = statusRead && rv == 0;
  // Without both status readings nothing tells which buffers hold a new field.
  if (!statusRead) return;

  for (uint32_t j = 0; j < per && j < buffers_.size(); ++j) {
    const AncStatus a = AncStatus::decode(statusA[4 * j]);
    const AncStatus b = AncStatus::decode(statusB[4 * j]);
    // Devices are stored highest first: with 2 devices of 4 inputs, input 2 of device 1 is entry 2
    // and input 2 of device 0 is entry 6.
    AncSlot::Previous& p = slot.prevAncStatus[j + per * (slot.numDevices - d - 1)];
    const bool changed = a.count != b.count || b.count != p.count;
    p.count = b.count;
    // An equal field counter on both sides and no busy bit mean that the data read in between
    // belongs to one field.
    const bool stable = a.fieldCounter == b.fieldCounter && !a.busy && !b.busy;
    const bool fresh = b.valid && (changed || b.fieldCounter != p.fieldCounter);
    if (!stable || !fresh) continue;
    const uint32_t channelId = slot.slotnum * 64 + d * 16 + j;
    // The counter has 4 bits, so 15 followed by 0 is no gap. From 3 to 5 is one, and pushes the
    // marker {1, 3, 5} ahead of the packets so that the reader meets the gap first.
    if (!changed && b.fieldCounter != ((p.fieldCounter + 1) & 0xF)) {
      const uint32_t marker[3] = {1, p.fieldCounter, b.fieldCounter};
      ring_.push(channelId, marker, 3, AncRing::kMarker);
      printf("slot:%d ch:%d Dropped a field/frame!!! prev:%d curr:%d\n", int(slot.slotnum), int(j),
             int(p.fieldCounter), int(b.fieldCounter));
    }
    p.fieldCounter = b.fieldCounter;
    ring_.pushPackets(channelId, buffers_[j].data(), 0);
    ring_.pushPackets(channelId, buffers_[j].data(), 1);
  }
}

}  // namespace qsliq
