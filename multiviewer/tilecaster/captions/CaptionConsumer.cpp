/*
 * Turns the bytes of one ancillary channel into listener calls. feed() gives them to the parser,
 * which calls dispatch() with a packet's data ID and payload, and the ID picks the handler.
 * CEA-608 pairs are decoded as they come, while CEA-708 bytes gather in pending_, possibly across
 * several packets, until a new start or an invalid entry closes them. The CEA-608 bottom row and
 * the replay status wait for flush(), which the caller runs after feed() has returned 1.
 */
#include "multiviewer/tilecaster/captions/CaptionConsumer.h"

#include <fmt/format.h>

#include <stdexcept>

#include "multiviewer/tilecaster/captions/Cdp.h"
#include "platform/Log.h"

namespace multiview {
namespace {

int32_t listKind(CaptionList list) {
  switch (list) {
    case CaptionList::Cea608: return kLogCea608;
    case CaptionList::Cea708: return kLogCea708;
    case CaptionList::Op47: return kLogOp47;
  }
  return kLogUnknown;
}

}  // namespace

CaptionSubscription::CaptionSubscription(std::function<void()> release, std::shared_ptr<CaptionConsumer> consumer)
    : release_(std::move(release)), consumer_(std::move(consumer)) {}

CaptionSubscription::CaptionSubscription(CaptionSubscription&& o) noexcept
    : release_(std::move(o.release_)), consumer_(std::move(o.consumer_)) {
  // A moved-from std::function is left in an unspecified state, so it is cleared by hand;
  // otherwise the old handle's destructor could still call it and remove the listener.
  o.release_ = nullptr;
}

CaptionSubscription& CaptionSubscription::operator=(CaptionSubscription&& o) noexcept {
  if (this != &o) {
    // The listener held so far is removed first, while consumer_ still refers to the consumer it
    // was registered with.
    reset();
    release_ = std::move(o.release_);
    consumer_ = std::move(o.consumer_);
    o.release_ = nullptr;
  }
  return *this;
}

void CaptionSubscription::reset() {
  if (release_) {
    // release_ is emptied before the call, so the callable runs at most once. It works through a
    // raw consumer pointer, which is why consumer_ is let go only afterwards.
    auto release = std::move(release_);
    release_ = nullptr;
    release();
  }
  consumer_.reset();
}

CaptionConsumer::CaptionConsumer(int32_t channel, CaptionLog* log) : channel_(channel), log_(log) {}

CaptionConsumer::~CaptionConsumer() = default;

CaptionSubscription CaptionConsumer::subscribe(CaptionList list, CaptionWindowListener listener) {
  // Taken before add(): if it throws, no listener is left in the list without a handle to remove
  // it. The reference also keeps the captured `this` valid for the release callable.
  std::shared_ptr<CaptionConsumer> self = shared_from_this();
  const uint64_t id = lists_[int(list)].add(std::move(listener));
  return CaptionSubscription([this, list, id] { lists_[int(list)].remove(id); }, std::move(self));
}

CaptionSubscription CaptionConsumer::onCEA608(CaptionWindowListener l) { return subscribe(CaptionList::Cea608, std::move(l)); }
CaptionSubscription CaptionConsumer::onCEA708(CaptionWindowListener l) { return subscribe(CaptionList::Cea708, std::move(l)); }
CaptionSubscription CaptionConsumer::onOP47(CaptionWindowListener l) { return subscribe(CaptionList::Op47, std::move(l)); }

CaptionSubscription CaptionConsumer::onAuto(CaptionWindowListener l) {
  std::shared_ptr<CaptionConsumer> self = shared_from_this();
  // The first list gets a copy and the second takes the original, so the order matters. One handle
  // removes both registrations.
  const uint64_t a = lists_[int(CaptionList::Cea608)].add(l);
  const uint64_t b = lists_[int(CaptionList::Op47)].add(std::move(l));
  return CaptionSubscription(
      [this, a, b] {
        lists_[int(CaptionList::Cea608)].remove(a);
        lists_[int(CaptionList::Op47)].remove(b);
      },
      std::move(self));
}

CaptionSubscription CaptionConsumer::onVexlor(VexlorListener l) {
  std::shared_ptr<CaptionConsumer> self = shared_from_this();
  const uint64_t id = vexlorListeners_.add(std::move(l));
  return CaptionSubscription([this, id] { vexlorListeners_.remove(id); }, std::move(self));
}

void CaptionConsumer::setDecoders(std::unique_ptr<Cea608Decoder> cea608, std::unique_ptr<Cea708Decoder> cea708) {
  cea608_ = std::move(cea608);
  cea708_ = std::move(cea708);
}

void CaptionConsumer::report(CaptionList list, const std::vector<CaptionWindow>& windows, const char* source) {
  const int32_t kind = listKind(list);
  // An empty window list is not logged, but the listeners are still called with it.
  if (!windows.empty() && logs(kind)) log(kind, windowUpdateText(source, windows));
  lists_[int(list)].forEach([&windows](const CaptionWindowListener& l) { l(windows); });
}

int CaptionConsumer::feed(const uint8_t* bytes, size_t count) {
  // logs() is false without a log, so log_ is not null here; it also avoids copying the bytes for
  // an entry the mode would drop.
  if (logs(kLogAnc)) log_->logData(channel_, std::vector<uint8_t>(bytes, bytes + count));
  return parser_.feed(bytes, count,
                      [this](uint8_t did, const std::vector<uint8_t>& data) { return dispatch(did, data); });
}

int CaptionConsumer::dispatch(uint8_t did, const std::vector<uint8_t>& userData) {
  switch (did) {
    // A result of 1 asks for a flush(), which serves only the CEA-608 bottom row and the replay
    // status, so OP-47 never asks for one.
    case AncPacketParser::kDidOp47: handleOP47SDP(userData); return 0;
    case AncPacketParser::kDidVexlor: return handleVexlor(userData);
    case AncPacketParser::kDidCdp: return handleCDP(userData);
  }
  return 0;
}

int CaptionConsumer::handleCDP(const std::vector<uint8_t>& d) {
  const CdpHeader header = decodeCdpHeader(d.data(), d.size());
  const uint16_t sequence = header.sequence;
  const size_t ccCount = header.ccCount;
  if (header.identifier != CdpHeader::kIdentifier) return 0;
  if (sequence == lastSequence_) {
    log(kLogAnc, fmt::format("Duplicate Seq: {}. Dropping packet", sequence));
    return 0;
  }
  // The cast makes the count wrap: after 65535 the expected number is 0, not 65536. On a gap the
  // half-built DTVCC packet is dropped, since its missing bytes would shift those that follow.
  if (sequence != uint16_t(lastSequence_ + 1)) {
    log(kLogAnc, fmt::format("Sequence Error: last:{} this:{}", lastSequence_, sequence));
    pending_ = DtvccPacket();
  }
  // Taken over after a gap too, so one loss is logged once and the next packet counts as in order.
  lastSequence_ = sequence;

  bool wrote = false;
  for (size_t k = 0; k < ccCount; ++k) {
    const uint8_t* cc = &d[CdpHeader::kCcDataOffset + CdpHeader::kCcEntryBytes * k];
    // Bit 2 is the valid flag and bits 0-1 the type: 0xFC is a valid field 1 pair, 0xFA an invalid
    // type 2 entry, which closes the pending DTVCC packet.
    const bool valid = cc[0] & 0x04;
    const int type = cc[0] & 0x03;
    if (type >= 2) {
      if (!valid) {
        processPendingDtvcc();
      } else if (type == 3) {
        processPendingDtvcc();
        const uint8_t size = cc[1] & 0x3F;
        // A header byte of 0x85 gives sequence 2 and size code 5, so 5 * 2 - 1 = 9 bytes; code 0
        // stands for 127. The third byte of the entry is already the first data byte.
        pending_.expectedLength = size == 0 ? 127 : size * 2u - 1;
        pending_.sequence = cc[1] >> 6;
        pending_.data.assign(1, cc[2]);
      } else {
        // Data without a start would otherwise grow the packet for as long
        // as it comes.
        for (int i = 1; i <= 2 && pending_.data.size() < DtvccPacket::kMaxBytes; ++i) pending_.data.push_back(cc[i]);
      }
    } else if (valid && cea608_) {
      // The call stands left of || so that every pair is decoded, even once an earlier one has set
      // wrote.
      wrote = cea608_->decodePair(type, cc[1], cc[2]) || wrote;
    }
  }
  return wrote ? 1 : 0;
}

void CaptionConsumer::processPendingDtvcc() {
  // pending_ is emptied before decoding, so a packet that makes the decoder throw is not handed
  // over again.
  DtvccPacket packet = std::move(pending_);
  pending_ = DtvccPacket();
  if (!cea708_ || packet.data.empty()) return;
  try {
    cea708_->processPacket(packet);
  } catch (const std::runtime_error& e) {
    zorvix::zlog(LOG_ERR, "CEA-708 parsing error: %s", e.what());
    log(kLogError, fmt::format("CEA-708 parsing error: {}", e.what()));
    // The error stops here: only the CEA-708 decoder starts over, and handleCDP goes on with the
    // remaining entries.
    cea708_->reset();
  }
}

int CaptionConsumer::handleVexlor(const std::vector<uint8_t>& d) {
  if (d.size() < VexlorRecord::kPacketBytes) {
    const std::string error = fmt::format("vexlor packet length = {}", d.size());
    zorvix::zlog(LOG_ERR, "Error parsing vexlor packet: %s", error.c_str());
    return 0;
  }
  VexlorRecord r = VexlorRecord::decode(d.data());
  // An out-of-range field falls back to the record last delivered by flush(): minutes of 75 after
  // a delivered 12 become 12.
  if (r.timecode1.minutes > 59) r.timecode1.minutes = vexlorPrevious_.timecode1.minutes;
  if (r.timecode1.seconds > 59) r.timecode1.seconds = vexlorPrevious_.timecode1.seconds;
  vexlorCurrent_ = r;
  return 1;
}

void CaptionConsumer::flush() {
  if (cea608_) cea608_->flushBottomRow();
  if (vexlorListeners_.size() == 0) return;
  VexlorChangeEvent event;
  event.kind = VexlorEventKind::Update;
  event.current = &vexlorCurrent_;
  event.previous = &vexlorPrevious_;
  vexlorListeners_.forEach([&event](const VexlorListener& l) { l(event); });
  // Copied only after the calls, because the event points at both members. Without listeners the
  // early return leaves the previous record as it was.
  vexlorPrevious_ = vexlorCurrent_;
}

void CaptionConsumer::reset() {
  parser_.reset();
  pending_ = DtvccPacket();
  if (cea708_) cea708_->reset();
  if (cea608_) cea608_->reset();
  op47_.reset();
  lastSequence_ = 0;
}

}  // namespace multiview
