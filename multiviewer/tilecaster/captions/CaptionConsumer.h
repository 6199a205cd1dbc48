#pragma once
// One ANC channel's decoding: the ancillary packets found in its ring
// packets, caption distribution packets (CEA-608 pairs and CEA-708 DTVCC
// packets, handed to the decoders of CaptionDecoders.h), OP-47 subtitles and
// the replay server's status, and the listeners that caption boxes
// registered. Consumers are made and shared by CaptionRuntimeEngine; a
// subscription handle keeps its consumer alive. Everything runs on the head
// controller's main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/thread/ListenerList.h"
#include "multiviewer/tilecaster/captions/AncPacketParser.h"
#include "multiviewer/tilecaster/captions/CaptionDecoders.h"
#include "multiviewer/tilecaster/captions/CaptionLog.h"
#include "multiviewer/tilecaster/captions/CaptionWindow.h"
#include "multiviewer/tilecaster/captions/Op47Decoder.h"
#include "multiviewer/tilecaster/captions/Vexlor.h"

namespace multiview {

class CaptionConsumer;

using CaptionWindowListener = std::function<void(const std::vector<CaptionWindow>&)>;
using VexlorListener = std::function<void(const VexlorChangeEvent&)>;

enum class CaptionList { Cea608, Cea708, Op47 };

// Owns one registration: destroying or replacing the handle removes exactly
// the listener(s) it registered, then lets go of the consumer.
class CaptionSubscription {
 public:
  CaptionSubscription() = default;
  CaptionSubscription(std::function<void()> release, std::shared_ptr<CaptionConsumer> consumer);
  ~CaptionSubscription() { reset(); }
  CaptionSubscription(CaptionSubscription&& o) noexcept;
  CaptionSubscription& operator=(CaptionSubscription&& o) noexcept;
  CaptionSubscription(const CaptionSubscription&) = delete;
  CaptionSubscription& operator=(const CaptionSubscription&) = delete;

  void reset();
  explicit operator bool() const { return consumer_ != nullptr; }
  CaptionConsumer* consumer() const { return consumer_.get(); }

 private:
  std::function<void()> release_;
  std::shared_ptr<CaptionConsumer> consumer_;
};

class CaptionConsumer : public std::enable_shared_from_this<CaptionConsumer> {
 public:
  // `log` may be null (no caption log) and must outlive the consumer.
  CaptionConsumer(int32_t channel, CaptionLog* log);
  ~CaptionConsumer();
  CaptionConsumer(const CaptionConsumer&) = delete;
  CaptionConsumer& operator=(const CaptionConsumer&) = delete;

  int32_t channel() const { return channel_; }

  // Registration; each handle holds a shared reference to this consumer
  // (std::bad_weak_ptr when nothing owns it). onAuto listens to CEA-608 and
  // OP-47; CEA-708 is shown only when chosen.
  CaptionSubscription onCEA608(CaptionWindowListener listener);
  CaptionSubscription onCEA708(CaptionWindowListener listener);
  CaptionSubscription onOP47(CaptionWindowListener listener);
  CaptionSubscription onAuto(CaptionWindowListener listener);
  CaptionSubscription onVexlor(VexlorListener listener);

  // The bytes of one ring packet. 1 when a completed packet wrote CEA-608
  // text or a replay status, else 0; std::runtime_error for a malformed
  // ancillary packet, a short caption distribution packet or short cc data.
  int feed(const uint8_t* bytes, size_t count);
  // End of a read pass in which feed returned 1: the CEA-608 roll-up bottom
  // row and the replay status go to their listeners.
  void flush();
  // Start state of every decoder, listeners untouched, nobody notified.
  void reset();

  // The packet handlers feed dispatches to.
  int handleCDP(const std::vector<uint8_t>& userData);
  int handleVexlor(const std::vector<uint8_t>& userData);
  void handleOP47SDP(const std::vector<uint8_t>& userData) { op47_.handle(*this, userData); }

  // For the decoders.
  void setDecoders(std::unique_ptr<Cea608Decoder> cea608, std::unique_ptr<Cea708Decoder> cea708);
  Cea608Decoder* cea608() const { return cea608_.get(); }
  Cea708Decoder* cea708() const { return cea708_.get(); }
  bool extendedBackspace() const { return extendedBackspace_; }
  void setExtendedBackspace(bool on) { extendedBackspace_ = on; }
  bool hasListeners(CaptionList list) { return lists_[int(list)].size() != 0; }
  // Logs the windows (when any, and a log keeps them) under the list's kind,
  // then calls the list's listeners in order.
  void report(CaptionList list, const std::vector<CaptionWindow>& windows, const char* source);
  void log(int32_t kind, std::string text) { logCaption(log_, channel_, kind, std::move(text)); }
  // Whether an entry of `kind` would be kept: saves formatting one that would not.
  bool logs(int32_t kind) const { return log_ && log_->keeps(kind); }

  // State, for tests.
  const DtvccPacket& pendingDtvcc() const { return pending_; }
  uint16_t lastSequence() const { return lastSequence_; }
  const VexlorRecord& vexlorCurrent() const { return vexlorCurrent_; }
  const VexlorRecord& vexlorPrevious() const { return vexlorPrevious_; }
  const std::vector<int>& op47Rows() const { return op47_.rows(); }

 private:
  int dispatch(uint8_t did, const std::vector<uint8_t>& userData);
  void processPendingDtvcc();
  CaptionSubscription subscribe(CaptionList list, CaptionWindowListener listener);

  const int32_t channel_;
  CaptionLog* const log_;
  ListenerList<CaptionWindowListener> lists_[3];
  ListenerList<VexlorListener> vexlorListeners_;

  AncPacketParser parser_;
  DtvccPacket pending_;
  uint16_t lastSequence_ = 0;
  VexlorRecord vexlorCurrent_;
  VexlorRecord vexlorPrevious_;
  Op47Decoder op47_;
  std::unique_ptr<Cea608Decoder> cea608_;
  std::unique_ptr<Cea708Decoder> cea708_;
  bool extendedBackspace_ = false;
};

}  // namespace multiview
