#pragma once
// Reading a unit's GDP data page: GET_DATA_REQ to the unit's GDP name through
// the point it sits behind, answered by numbered GET_DATA_RSP chunks
// (1, 2, 3 ... and 0 for the last), each acknowledged by asking for the next.
// The page is chunks 1 to k-1 in order followed by chunk 0.
//
// The exchange runs on the caller's thread; the point's receive thread only
// queues the GDP packets it hears. A silent unit costs three time-outs in a
// row (1, 1 and 2 time units, the request resent after the first two), then
// the exchange ends incomplete.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "heritaged/protocol/GDPPacket.h"
#include "heritaged/protocol/HBusStreamHandler.h"

class QZConnectionPoint;

// Settings of the exchange; tests shorten them.
struct GDPGetterTimings {
  std::chrono::milliseconds unit{1000};        // one time-out step
  std::chrono::milliseconds resendPause{100};  // before a resend
};

// The chunks of one page and the page assembled from them.
class IPSInputStream {
 public:
  static constexpr int kChunks = 256;

  // `point` is not owned and must outlive the stream.
  IPSInputStream(std::string deviceName, QZConnectionPoint& point, int page = 0);

  // When the page is still empty, runs one exchange and assembles the page;
  // `keepGoing` (may be null) ends a waiting exchange early when it turns
  // false.
  void fetch(const GDPGetterTimings& timings = {}, const std::atomic<bool>* keepGoing = nullptr);
  // The page bytes; empty when nothing usable arrived.
  const std::vector<uint8_t>& result() const { return result_; }

  const std::string& deviceName() const { return deviceName_; }
  QZConnectionPoint& point() const { return point_; }
  int page() const { return page_; }
  // "getter_<name>_<page>".
  std::string logPrefix() const;

  // Stores chunk `number`; false when it was already received.
  bool storeChunk(int number, const uint8_t* bytes, size_t length);
  bool sendRequest(const GDPPacket& packet);

 private:
  void assemble();

  const std::string deviceName_;
  QZConnectionPoint& point_;
  const int page_;
  std::array<std::vector<uint8_t>, kChunks> chunks_;
  // A chunk may be empty (a page that filled its chunks exactly ends with an
  // empty chunk 0), so receipt is kept apart from the bytes.
  std::array<bool, kChunks> received_{};
  std::vector<uint8_t> result_;
};

class GDPDataGetter : public GDPMessageCallback {
 public:
  static constexpr const char* kStationName = "TolkaQZLeg";
  enum Judgement { kTaken = 0, kLast = 1, kDuplicate = 2, kNotAnswer = 4 };

  GDPDataGetter(IPSInputStream& stream, const GDPGetterTimings& timings, const std::atomic<bool>* keepGoing);
  ~GDPDataGetter() override;

  // The exchange; true when chunk 0 arrived.
  bool getPages();
  // Judges one received packet (on the exchange's thread).
  Judgement handleGDPPacket(const GDPPacket& packet);
  // The point's receive thread: a copy of every GDP packet is queued.
  void handleQZPacket(const char* tag, const GDPPacket& packet) override;

  // The request for the chunk after `chunk` (rsp_seq = chunk).
  GDPPacket requestFor(int chunk);

 private:
  bool stillWanted() const { return keepGoing_ == nullptr || keepGoing_->load(); }

  IPSInputStream& stream_;
  const GDPGetterTimings timings_;
  const std::atomic<bool>* const keepGoing_;
  int lastAsked_ = -1;
  std::unique_ptr<GDPPacket> request_;
  bool complete_ = false;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<GDPPacket> queue_;
};
