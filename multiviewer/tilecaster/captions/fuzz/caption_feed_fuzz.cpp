// ANC bytes into a consumer's feed, cut into ring-packet-sized pieces, with
// every kind of listener attached and the caption log keeping everything.
// A malformed packet resets the consumer, as the engine does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "multiviewer/tilecaster/captions/CaptionConsumer.h"
#include "multiviewer/tilecaster/captions/testing/CaptionTestKit.h"
#include "platform/Log.h"

namespace {

using namespace multiview;
using testkit::DiscardLog;

// Every pair of text reports a bottom row; every DTVCC packet reports a window.
class Report608 : public Cea608Decoder {
 public:
  explicit Report608(CaptionConsumer& c) : c_(c) {}
  bool decodePair(int, uint8_t b1, uint8_t) override { return (b1 & 0x60) != 0; }
  void flushBottomRow() override {
    CaptionWindow w;
    w.id = 1;
    w.event = WindowChangeEvent::UpdateBottomRow;
    w.rows.push_back({15, 0, "row"});
    c_.report(CaptionList::Cea608, {w}, "flush");
  }
  void reset() override {}

 private:
  CaptionConsumer& c_;
};

class Report708 : public Cea708Decoder {
 public:
  explicit Report708(CaptionConsumer& c) : c_(c) {}
  void processPacket(const DtvccPacket& p) override {
    if (p.data.empty() || p.data.size() > DtvccPacket::kMaxBytes) __builtin_trap();
    if (p.data[0] == 0) throw std::runtime_error("Extended blocks with service number < 7 are illegal");
    CaptionWindow w;
    w.id = p.data[0] & 7;
    w.event = WindowChangeEvent::UpdateAll;
    c_.report(CaptionList::Cea708, {w, w}, "flush708Rows");
  }
  void reset() override {}

 private:
  CaptionConsumer& c_;
};

struct Harness {
  DiscardLog log;
  std::shared_ptr<CaptionConsumer> consumer;
  std::vector<CaptionSubscription> subs;
  size_t seen = 0;
  Harness() {
    zorvix::setLogSink([](int, const std::string&) {});
    consumer = std::make_shared<CaptionConsumer>(0x21, &log);
    consumer->setDecoders(std::make_unique<Report608>(*consumer), std::make_unique<Report708>(*consumer));
    auto windows = [this](const std::vector<CaptionWindow>& w) {
      for (const CaptionWindow& x : w) seen += windowText(x).size();
    };
    subs.push_back(consumer->onCEA608(windows));
    subs.push_back(consumer->onCEA708(windows));
    subs.push_back(consumer->onOP47(windows));
    subs.push_back(consumer->onAuto(windows));
    subs.push_back(consumer->onVexlor([this](const VexlorChangeEvent& e) {
      if (e.kind != VexlorEventKind::Update || !e.current || !e.previous) __builtin_trap();
      seen += e.current->numberB;
    }));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  h.consumer->reset();
  if (size == 0) return 0;
  // The first byte picks the piece size in words (1-64), as ring packets come.
  const size_t piece = 4 * (1 + data[0] % 64);
  int decoded = 0;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    try {
      decoded |= h.consumer->feed(data + at, n);
    } catch (const std::runtime_error&) {
      h.consumer->reset();
    }
    if (h.consumer->pendingDtvcc().data.size() > DtvccPacket::kMaxBytes) __builtin_trap();
  }
  if (decoded) h.consumer->flush();
  return 0;
}
