/*
 * Sends a frame's crosspoint words, choosing between mailbox and link on each call. send() opens
 * the mailbox once, has loadTable() supply the processor's input table, then posts the low indexes
 * and leaves the rest to sendByLink(). A failure at any step of loading or posting falls back to
 * sending the whole table by the link.
 */
#include "zorvixrouter/hardware/SdiXptPath.h"

#include <cstdio>

#include "zorvixrouter/hardware/SdiXptTable.h"

namespace zorvix::router {

SdiXptPath::SdiXptPath(ZorvixQSLIDirect& link, ZorvixFrameControlInterface& frameControl,
                       mailbox::MicroBlazeMailbox& mailbox, TableBuilder microBlazeTable)
    : link_(link), frameControl_(frameControl), mailbox_(mailbox), microBlazeTable_(std::move(microBlazeTable)) {}

int SdiXptPath::sendByLink(const std::vector<uint32_t>& words, uint32_t first) {
  // Nothing left past `first` counts as success, so a table of 256 words or fewer needs no link
  // write after the mailbox.
  if (first >= words.size()) return 1;
  return link_.qsliSetArray(0, 0, kSdiXptBlock, first, words.data() + first, uint32_t(words.size() - first), false);
}

bool SdiXptPath::loadTable() {
  if (tableLoaded_ || !microBlazeTable_) return true;
  const std::vector<uint8_t> table = microBlazeTable_();
  bool ok = mailbox_.mbxStopFm() == 1;
  for (uint32_t entry = 0; ok && entry < table.size() && entry < kMailboxIndexes; ++entry)
    ok = mailbox_.mbxLoadTableEntry(entry, table[entry]) == 1;
  // Started again even after a failed load: a stopped processor routes nothing.
  ok = mailbox_.mbxStartFm() == 1 && ok;
  // Stays false after a failure, so the next send() rebuilds and reloads the table.
  tableLoaded_ = ok;
  return ok;
}

int SdiXptPath::send(const std::vector<uint32_t>& words) {
  if (words.size() > 512) return 0;
  if (!opened_) {
    opened_ = true;
    const bool present = mailbox_.mbx_init() == 0;
    std::printf("uB:%s MICROBLAZE PRESENT= %d\n", "updateSDIXpts", present ? 1 : 0);
    frameControl_.setMicroBlazePresent(present);
  }
  if (!mailbox_.isMapped()) return sendByLink(words, 0);

  bool delivered = loadTable();
  for (uint32_t i = 0; delivered && i < words.size() && i < kMailboxIndexes; ++i)
    delivered = mailbox_.mbxSetXpt(i, words[i]) == 1;
  if (!delivered) {
    ++linkFallbacks_;
    std::printf("uB:%s mailbox full, crosspoints sent by the link\n", "updateSDIXpts");
    return sendByLink(words, 0);
  }
  return sendByLink(words, kMailboxIndexes);
}

}  // namespace zorvix::router
