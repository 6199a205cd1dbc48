#pragma once
// The hub between the link daemon's ring of captured ancillary packets and
// the PiPs' caption boxes: one CaptionConsumer per watched ANC channel, the
// ring drained into them on every tick, and the list of channels the link
// daemon must capture. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/qsli/AncRing.h"
#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/StandardCaptionDecoders.h"

namespace multiview {

class CaptionRuntimeEngine {
 public:
  static constexpr int kChannels = 2048;  // 11 bits in a ring packet's header

  // Maps the ring (std::system_error when it cannot be) and starts reading
  // at its write index: packets written before are never decoded. `log` may
  // be null and must outlive the engine and its consumers; `decoders`
  // installs each new consumer's CEA-608 and CEA-708 decoders (none when
  // empty).
  CaptionRuntimeEngine(const std::string& ringName, CaptionLog* log,
                       CaptionDecoderFactory decoders = installStandardDecoders);
  ~CaptionRuntimeEngine();
  CaptionRuntimeEngine(const CaptionRuntimeEngine&) = delete;
  CaptionRuntimeEngine& operator=(const CaptionRuntimeEngine&) = delete;

  // The channel's consumer, made when none lives. It lives while anything
  // holds it (subscription handles do). std::runtime_error "invalid ANC
  // channel ID" for a channel outside 0..2047.
  std::shared_ptr<CaptionConsumer> getConsumer(int channel);

  struct Channels {
    std::vector<uint32_t> ids;  // ascending
    bool changed = false;       // differs from the list last returned
  };
  // The channels that have a consumer.
  Channels collectChannels();
  // collectChannels, and when the list changed, `registerChannels` with it
  // (by default the link daemon's registration through the process's QSLI
  // client). Returns whether it was sent.
  using ChannelRegistrar = std::function<int(const std::vector<uint32_t>&)>;
  bool registerChangedChannels(const ChannelRegistrar& registerChannels = {});

  // The CEA-608 extended-backspace setting of every consumer that exists now.
  void setExtendedBackspace(bool on);

  // One pass over the ring: every packet written since the last pass goes
  // to its channel's consumer, then consumers that got new CEA-608 text or a
  // replay status flush. A malformed record or packet drops the whole
  // backlog and resets every consumer ("ANC Buffer Reset").
  void processRing();

  qsliq::AncRing& ring() { return ring_; }

 private:
  struct Registry {
    std::map<int, std::weak_ptr<CaptionConsumer>> consumers;
    std::array<CaptionConsumer*, kChannels> table{};  // the packet-to-consumer step
  };

  void logMarker(const qsliq::AncRing::Packet& packet);
  void resetAfter(const std::exception& error);

  qsliq::AncRing ring_;
  CaptionLog* const log_;
  const CaptionDecoderFactory decoders_;
  std::shared_ptr<Registry> registry_;
  std::vector<uint32_t> reported_;
  std::vector<uint32_t> scratch_;  // a packet that wraps at the ring's end
  std::vector<uint16_t> flushes_;
};

}  // namespace multiview
