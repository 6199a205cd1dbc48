#pragma once
// How FR5 and FR12 deliver their block-150 crosspoint table: through the
// MicroBlaze mailbox when the processor is awake, else by the link.
//
// The first send opens the mailbox and records in the frame-control
// interface whether it is there. The mailbox carries only 8-bit indexes, so
// words from index 256 (FR12) always go by the link; when the send FIFO stays
// full, the whole table goes by the link rather than losing a crosspoint.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/mailbox/MicroBlazeMailbox.h"
#include "zorvixrouter/hardware/ZorvixFrameControlInterface.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::router {

class SdiXptPath {
 public:
  static constexpr uint32_t kMailboxIndexes = 256;
  // FR5's input table for the processor, built when it is first loaded.
  using TableBuilder = std::function<std::vector<uint8_t>()>;

  SdiXptPath(ZorvixQSLIDirect& link, ZorvixFrameControlInterface& frameControl, mailbox::MicroBlazeMailbox& mailbox,
             TableBuilder microBlazeTable = nullptr);

  // 1 when every word went out (one way or the other), 0 when the link failed.
  int send(const std::vector<uint32_t>& words);

  bool mailboxUp() const { return mailbox_.isMapped(); }
  bool tableLoaded() const { return tableLoaded_; }
  uint32_t linkFallbacks() const { return linkFallbacks_; }

 private:
  bool loadTable();
  int sendByLink(const std::vector<uint32_t>& words, uint32_t first);

  ZorvixQSLIDirect& link_;
  ZorvixFrameControlInterface& frameControl_;
  mailbox::MicroBlazeMailbox& mailbox_;
  TableBuilder microBlazeTable_;
  bool opened_ = false;
  bool tableLoaded_ = false;
  uint32_t linkFallbacks_ = 0;
};

}  // namespace zorvix::router
