/*
 * Moves captured packets from a shared ring to the consumer of their channel and decides when
 * consumers are flushed or reset. getConsumer() creates consumers on demand and enters them in a
 * registry that holds no ownership; the last outside reference removes them again. processRing()
 * feeds first and flushes afterwards, so a channel is flushed at most once per pass however many
 * packets it got. The same table yields the channel list to be captured.
 */
#include "multiviewer/tilecaster/captions/CaptionRuntimeEngine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/qsli/QSLIFrontend.h"
#include "platform/Log.h"

namespace multiview {
namespace {

// processRing() reads the 32-bit words as bytes: 0x04030201 has to come out as 01 02 03 04.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "ring words hold their bytes little-endian and are decoded in place");

const char* markerName(uint32_t code) {
  switch (code) {
    case 1: return "DroppedPackets";
    case 2: return "InvalidPacket";
    default: return "UnknownError";
  }
}

}  // namespace

CaptionRuntimeEngine::CaptionRuntimeEngine(const std::string& ringName, CaptionLog* log,
                                           CaptionDecoderFactory decoders)
    : log_(log), decoders_(std::move(decoders)), registry_(std::make_shared<Registry>()) {
  ring_.openReader(ringName);
  ring_.discardAll();
}

CaptionRuntimeEngine::~CaptionRuntimeEngine() = default;

std::shared_ptr<CaptionConsumer> CaptionRuntimeEngine::getConsumer(int channel) {
  // The unsigned cast lets one comparison cover both ends: -1 becomes a huge value and fails like
  // 2048 does.
  if (unsigned(channel) >= unsigned(kChannels)) throw std::runtime_error("invalid ANC channel ID");
  const auto found = registry_->consumers.find(channel);
  if (found != registry_->consumers.end())
    if (std::shared_ptr<CaptionConsumer> live = found->second.lock()) return live;

  // The last reference to go takes the consumer out of the map and the
  // table; the engine may be gone by then.
  std::weak_ptr<Registry> registry = registry_;
  // The deleter holds the registry weakly, so a consumer that outlives the engine is simply
  // deleted.
  std::shared_ptr<CaptionConsumer> consumer(new CaptionConsumer(channel, log_), [registry, channel](CaptionConsumer* c) {
    if (std::shared_ptr<Registry> r = registry.lock()) {
      const auto it = r->consumers.find(channel);
      // Only an expired entry is erased, and below only this consumer's own pointer is cleared, so
      // a newer consumer on the same channel keeps its place.
      if (it != r->consumers.end() && it->second.expired()) r->consumers.erase(it);
      if (r->table[size_t(channel)] == c) r->table[size_t(channel)] = nullptr;
    }
    delete c;
  });
  // Decoders go in before the consumer is entered in the table, so no packet can reach it half set
  // up.
  if (decoders_) decoders_(*consumer);
  registry_->consumers[channel] = consumer;
  registry_->table[size_t(channel)] = consumer.get();
  return consumer;
}

CaptionRuntimeEngine::Channels CaptionRuntimeEngine::collectChannels() {
  Channels out;
  for (uint32_t ch = 0; ch < uint32_t(kChannels); ++ch)
    if (registry_->table[ch]) out.ids.push_back(ch);
  // ids is built in ascending order, so comparing the vectors compares the sets. Calling this uses
  // up the change: with consumers on 5 and 9, the first call reports {5, 9} as changed and the
  // next one does not.
  out.changed = out.ids != reported_;
  if (out.changed) reported_ = out.ids;
  return out;
}

bool CaptionRuntimeEngine::registerChangedChannels(const ChannelRegistrar& registerChannels) {
  const Channels channels = collectChannels();
  if (!channels.changed) return false;
  if (registerChannels)
    registerChannels(channels.ids);
  else
    ::registerCaptionChannels(channels.ids);
  return true;
}

void CaptionRuntimeEngine::setExtendedBackspace(bool on) {
  for (CaptionConsumer* c : registry_->table)
    if (c) c->setExtendedBackspace(on);
}

void CaptionRuntimeEngine::processRing() {
  flushes_.clear();
  try {
    qsliq::AncRing::Packet packet;
    while (ring_.front(packet, scratch_)) {
      if (packet.marker) {
        logMarker(packet);
      } else if (CaptionConsumer* c = registry_->table[packet.channel]) {
        // A listener may drop the last subscription while it is called.
        const std::shared_ptr<CaptionConsumer> keep = c->shared_from_this();
        // Only a repeat of the last channel is skipped here. Packets for 7, 7, 9, 7 leave 7, 9, 7,
        // which the sort and unique below reduce to 7, 9.
        if (c->feed(reinterpret_cast<const uint8_t*>(packet.data), 4 * size_t(packet.count)) &&
            (flushes_.empty() || flushes_.back() != packet.channel))
          flushes_.push_back(uint16_t(packet.channel));
      }
      // Popped only after feed(), which reads the packet's words in place.
      ring_.pop(packet);
    }
  } catch (const std::runtime_error& e) {
    resetAfter(e);
  }
  // The console log writes to standard output by default without flushing, so its lines are pushed
  // out once per pass.
  fflush(stdout);
  std::sort(flushes_.begin(), flushes_.end());
  flushes_.erase(std::unique(flushes_.begin(), flushes_.end()), flushes_.end());
  for (uint16_t ch : flushes_) {
    // Looked up again, because a listener called since may have dropped the last reference to this
    // channel's consumer.
    if (CaptionConsumer* c = registry_->table[ch]) {
      const std::shared_ptr<CaptionConsumer> keep = c->shared_from_this();
      c->flush();
    }
  }
}

void CaptionRuntimeEngine::logMarker(const qsliq::AncRing::Packet& packet) {
  // The first word is the marker code, so a marker without words has nothing to name. Words 1 and
  // 0x2a give "DroppedPackets 002a", logged as an error and thus kept in every mode.
  if (!log_ || packet.count < 1) return;
  std::string text = markerName(packet.data[0]);
  for (uint32_t i = 1; i < packet.count; ++i) text += fmt::format(" {:04x}", packet.data[i]);
  log_->log(int32_t(packet.channel), kLogError, std::move(text));
}

void CaptionRuntimeEngine::resetAfter(const std::exception& error) {
  zorvix::zlog(LOG_ERR, "Error reading caption ANC data: %s", error.what());
  fprintf(stderr, "Error reading caption ANC data: %s\n", error.what());
  logCaption(log_, 0, kLogError, fmt::format("{}. ANC Buffer Reset", error.what()));
  // The backlog goes together with the consumers' partial packets: bytes arriving later would not
  // continue what had been assembled before the error.
  ring_.discardAll();
  for (CaptionConsumer* c : registry_->table)
    if (c) c->reset();
}

}  // namespace multiview
