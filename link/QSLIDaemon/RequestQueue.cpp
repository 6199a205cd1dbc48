#include "link/QSLIDaemon/RequestQueue.h"

#include <algorithm>
#include <cstring>

#include "common/qsli/QSLIMessage.h"

namespace qsliq {
namespace {

// The frame controller's crosspoint blocks: the go word (9), the SDI tables
// with the trigger mask (150-152) and the audio table (309).
bool crosspointBlock(uint32_t lane, uint32_t device, uint32_t block) {
  if (lane != 0 || device != 0) return false;
  return block == 9 || (block >= 150 && block <= 152) || block == 309;
}

uint32_t wordAt(const uint8_t* buf, size_t index) {
  uint32_t w = 0;
  std::memcpy(&w, buf + kPrefixBytes + 4 * index, sizeof w);
  return w;
}

// Every transfer of a list is on a crosspoint block; false for a list that
// does not add up.
bool listOfCrosspoints(const uint8_t* buf, size_t words) {
  if (words == 0) return false;
  for (size_t at = 0; at < words;) {
    if (words - at < 4) return false;
    const uint32_t kind = wordAt(buf, at);
    const uint32_t size = wordAt(buf, at + 3);
    if (!crosspointBlock((kind >> 8) & 0xFF, (kind >> 16) & 0xFF, wordAt(buf, at + 1))) return false;
    at += 4;
    if ((kind & 0xFF) == 1) {
      if (words - at < size) return false;
      at += size;
    }
  }
  return true;
}

}  // namespace

bool isCrosspointRequest(const uint8_t* buf, size_t len) {
  if (len < kPrefixBytes) return false;
  const MsgHeader h = MsgHeader::decode(buf);
  // The origin field as it stands, NUL-padded: no string built per request.
  if (std::strncmp(h.origin.data(), kCrosspointOrigin, h.origin.size()) == 0 || h.cmd == UPDATE_FCL_XPTS) return true;
  if (h.cmd == QLSI_LINK_XFER) return crosspointBlock(h.lane, h.device, h.block);
  if (h.cmd != QLSI_LINK_XFER_LIST) return false;
  uint32_t size = 0;
  std::memcpy(&size, buf + kHeaderBytes, sizeof size);
  if (size > (len - kPrefixBytes) / 4) return false;
  return listOfCrosspoints(buf, size);
}

RequestQueue::Client RequestQueue::clientOf(std::string_view replyPath) {
  Client c{};
  const size_t n = std::min(replyPath.size(), c.size());
  std::copy_n(replyPath.begin(), n, c.begin());
  return c;
}

void RequestQueue::push(const uint8_t* buf, size_t len) {
  Entry e;
  // Reused storage: a busy queue allocates nothing per request.
  if (!spare_.empty()) {
    e.bytes = std::move(spare_.back());
    spare_.pop_back();
  }
  e.bytes.assign(buf, buf + len);
  if (len >= kPrefixBytes) {
    const MsgHeader h = MsgHeader::decode(buf);
    uint32_t size = 0;
    std::memcpy(&size, buf + kHeaderBytes, sizeof size);
    // Up to the first NUL: what follows it is not part of the path.
    const std::string_view field(h.rsp_ep.data(), h.rsp_ep.size());
    e.client = clientOf(field.substr(0, field.find('\0')));
    e.crosspoint = isCrosspointRequest(buf, len);
    e.keepsPlace = h.cmd == QLSI_LINK_XFER && size > longWords_;
  }
  queue_.push_back(std::move(e));
}

bool RequestQueue::behindOwnClient(size_t at) const {
  for (size_t i = 0; i < at; ++i)
    if (queue_[i].client == queue_[at].client) return true;
  return false;
}

std::vector<uint8_t> RequestQueue::remove(size_t at) {
  std::vector<uint8_t> bytes = std::move(queue_[at].bytes);
  queue_.erase(queue_.begin() + std::ptrdiff_t(at));
  return bytes;
}

std::optional<std::vector<uint8_t>> RequestQueue::take() {
  if (queue_.empty()) return std::nullopt;
  // Only the oldest crosspoint request may go ahead; the first one met
  // settles it either way.
  for (size_t at = 1; at < queue_.size(); ++at) {
    // Nothing passes a request that has been passed over enough, nor a
    // crosspoint request.
    const Entry& before = queue_[at - 1];
    if (before.crosspoint || before.overtaken >= kMaxOvertakes) break;
    if (!queue_[at].crosspoint) continue;
    if (behindOwnClient(at)) break;
    for (size_t i = 0; i < at; ++i) ++queue_[i].overtaken;
    return remove(at);
  }
  return remove(0);
}

void RequestQueue::recycle(std::vector<uint8_t>&& bytes) {
  // Enough for the few requests that come together; a long transfer's
  // storage is given back to the heap rather than kept for ever.
  constexpr size_t kSpares = 16, kLargestSpare = 16 * 1024;
  if (spare_.size() < kSpares && bytes.capacity() <= kLargestSpare) spare_.push_back(std::move(bytes));
}

std::optional<std::vector<uint8_t>> RequestQueue::takePassing(const std::string& inHand) {
  const Client inHandClient = clientOf(inHand);
  std::optional<size_t> first;
  bool crosspointWaits = false;
  for (size_t at = 0; at < queue_.size(); ++at) {
    const Entry& e = queue_[at];
    if (e.crosspoint && crosspointWaits) continue;
    const bool mayPass = !e.keepsPlace && e.client != inHandClient && !behindOwnClient(at);
    if (e.crosspoint) {
      if (mayPass) return remove(at);
      // A later crosspoint request would pass this one.
      crosspointWaits = true;
    } else if (mayPass && !first) {
      first = at;
    }
  }
  if (!first) return std::nullopt;
  return remove(*first);
}

}  // namespace qsliq
