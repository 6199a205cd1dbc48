/*
 * Runs transceiver command lists and answers the status word. written() reads the list back from
 * the store, so it must follow the storing of the transfer; it changes regs_ and stores the
 * replies, which later reads find as board words.
 */
#include "sim/board/ReconfigEngines.h"

#include <vector>

namespace zorvix::sim {

namespace {
uint64_t engineKey(const WordAddress& at) { return WordAddress{at.lane, at.device, at.block, 0}.key(); }
}  // namespace

void ReconfigEngines::written(BoardStore& store, const WordAddress& first, uint32_t count) {
  if (!isEngine(first) || first.address != kList || count == 0) return;
  auto word = [&](uint32_t i) { return store.read({first.lane, first.device, first.block, kList + i}); };
  std::vector<uint32_t> reply{0};
  for (uint32_t i = 0; i < count;) {
    const uint32_t command = word(i++);
    // 0x02310005 is channel 2, action 1 in space 3, register 5.
    const uint32_t chn = command >> 24, op = (command >> 16) & 0xFF, address = command & 0xFFFF;
    const uint32_t action = op & 0xF;
    if (action == 0) break;
    uint32_t& r = regs_[Key{engineKey(first), chn, op >> 4, address}];
    const uint32_t before = r;
    // A command whose operands are cut off leaves the register as it was but still gets its reply
    // pair.
    if (action == 2 && i < count) {
      r = word(i++);
    } else if (action == 3 && i + 1 < count) {
      const uint32_t mask = word(i), value = word(i + 1);
      i += 2;
      r = (r & ~mask) | (value & mask);
    }
    reply.push_back(before);
    reply.push_back(r);
  }
  // Stored only after the loop: a list of more than 32 words reaches into the reply area, and
  // earlier replies would overwrite commands still to be read.
  for (uint32_t i = 0; i < reply.size(); ++i) store.write({first.lane, first.device, first.block, kReply + i}, reply[i]);
}

bool ReconfigEngines::read(BoardStore& store, const WordAddress& at, uint32_t* value) {
  if (!isEngine(at) || at.address != kReply) return false;
  const WordAddress busyAt{at.lane, at.device, at.block, kBusyReads};
  const uint32_t busy = store.read(busyAt);
  *value = store.read(at) | store.read({at.lane, at.device, at.block, kErrorBits});
  if (busy == 0) return true;
  if (busy != kForever) store.write(busyAt, busy - 1);
  *value |= 1;
  return true;
}

uint32_t ReconfigEngines::reg(const WordAddress& engine, uint32_t chn, uint32_t space, uint32_t address) const {
  const auto it = regs_.find(Key{engineKey(engine), chn, space, address});
  return it == regs_.end() ? 0 : it->second;
}

}  // namespace zorvix::sim
